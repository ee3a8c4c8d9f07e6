#pragma once
// What the call handling needs from outside the plug-in: the line-box library's six calls, a
// sound for the caller alert, and the flash of the browser window. Each is an interface with
// the real back end as default, so that tests put a recorder in its place.
#include <cstdint>
#include <memory>
#include <string>

#include "harlo_tlink.h"

namespace qelvanto {

class LineBox {
public:
    virtual ~LineBox() = default;
    virtual int32_t open(TLINK_EVENT_CALLBACK callback, int32_t work_mode) = 0;
    virtual void close() = 0;
    virtual int32_t get_line_state(TLINK_HANDLE handle) = 0;
    virtual int32_t record_file(TLINK_HANDLE handle, const char* path, int32_t coder) = 0;
    virtual int32_t stop_record(TLINK_HANDLE handle) = 0;
    virtual int32_t send_dtmf(TLINK_HANDLE handle, const char* digits) = 0;
};

// Plays a sound file without making the caller wait; a file that cannot be read plays the
// default alert instead. A new sound replaces the one still playing. A tone (a scanner's
// beep) plays beside it instead, never cutting it off, and never makes the caller wait either.
class AlertSound {
public:
    virtual ~AlertSound() = default;
    virtual void play(const std::string& path) = 0;
    virtual void tone(int hz, int ms) = 0;
};

// Draws the user's attention to the top-level window that holds the plug-in window.
class WindowFlasher {
public:
    virtual ~WindowFlasher() = default;
    virtual void flash(uintptr_t plugin_window) = 0;
};

// The harlo_tlink exports.
LineBox& line_box();
// The sound card's default output through ALSA, files read by libsndfile; owned by its caller.
std::unique_ptr<AlertSound> make_alert_sound();
// The X11 urgency hint on the plug-in window's top-level window (the display of $DISPLAY).
WindowFlasher& window_flasher();

// Tests put their own in place; nullptr restores the real one. Set them before any object
// that uses them exists.
void set_line_box(LineBox* box);
void set_alert_sound(AlertSound* sound);  // used by every object instead of its own
AlertSound* alert_sound_override();
void set_window_flasher(WindowFlasher* flasher);

}  // namespace qelvanto
