#pragma once
// The view of the library's windows: two progress windows (terminal and host) and the
// settings form. The library drives them through this interface; the default view draws no
// progress window (the caller places them off screen anyway) and shows the settings form
// through the UI layer; tests record what is shown.
#include <string>

namespace pos {

class SettingsForm;

class PosUi {
public:
    virtual ~PosUi() = default;
    virtual void set_message(const std::string& /*utf8*/) {}
    virtual void set_countdown(int /*seconds*/) {}
    // Shown centred on a screen point, in pixels.
    virtual void show(float /*x*/, float /*y*/) {}
    virtual void set_topmost() {}
    virtual void hide() {}
    // Runs the settings form modally until it closes. The default shows it through the UI
    // layer: a window on a desktop, the scripted back end's steps, or closed at once.
    virtual void run_settings(SettingsForm& form);
};

// The view used when none is installed.
PosUi& headless_ui();

// How long the library waits between the steps of an exchange. The library keeps the
// terminal's real rhythm; tests shorten it.
struct Timing {
    long tick_ms = 1000;     // the progress windows' timer
    long presend_ms = 500;   // pause between opening the port and writing the frame
};

}  // namespace pos
