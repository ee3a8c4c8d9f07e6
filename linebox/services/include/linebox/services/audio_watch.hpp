#pragma once
// Two rules of the box's audio that run at open and on the line tick: the check that the
// capture still delivers frames, and keeping the box's playback endpoint from being the
// user's default playback device.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "linebox/audio/log.hpp"

namespace linebox::services {

// What the stall check needs of the box's capture.
class CaptureLink {
public:
    virtual ~CaptureLink() = default;
    virtual bool capturing() = 0;
    virtual bool box_gone() = 0;
    virtual int work_mode() = 0;
    // Opens the capture device again (with the box's capture name and handle).
    virtual bool reopen() = 0;
    // Empties the pre-record queue and starts capturing again.
    virtual void restart() = 0;
    // Fires event 3 with p1 2 (the capture could not be reopened).
    virtual void alarm_reopen_failed() = 0;
};

// Counts captured frames; every 150 line ticks (15 s) a capture that delivered fewer than
// 10 frames is reopened.
class AudioStallCheck {
public:
    static constexpr int kTicks = 150;
    static constexpr int kMinFrames = 10;

    AudioStallCheck(CaptureLink& capture, linebox::audio::LogFn log = {});
    void count_frame();  // capture thread, once per frame
    void on_tick();      // line tick (100 ms)
    void check();        // the check itself (reopen_audio_device)
    int frames();

private:
    CaptureLink& cap_;
    linebox::audio::LogFn log_;
    std::mutex m_;  // the counter lock
    int frames_ = 0;
    int ticks_ = 0;
};

// The user's sound-mapper settings, behind an interface: on Linux nothing stores a default
// playback device of this kind, so the system's store does nothing.
class DefaultDeviceStore {
public:
    virtual ~DefaultDeviceStore() = default;
    // False when the key cannot be opened or created; `error` for the log line.
    virtual bool open(long& error) = 0;
    virtual void close() = 0;
    virtual std::optional<std::uint32_t> get_dword(const std::string& name) = 0;
    virtual bool set_dword(const std::string& name, std::uint32_t value, long& error) = 0;
    virtual std::optional<std::string> get_text(const std::string& name) = 0;
    // Writes a text value, keeping the type of a value already there.
    virtual bool set_text(const std::string& name, const std::string& value, long& error) = 0;
};

// The store of this system: none. set_default_audio_device leaves everything alone with it.
DefaultDeviceStore* system_default_device_store();

// Once per open: when the box's playback endpoint `box_play_name` is the user's "Playback"
// or "DefaultDevice", the first other output takes its place. `outputs` in device order.
void set_default_audio_device(const std::vector<std::string>& outputs, const std::string& box_play_name,
                              DefaultDeviceStore* store, const linebox::audio::LogFn& log = {});

}  // namespace linebox::services
