// The call handling's real back ends: the window flash on a private X server, and the alert
// sound, which must never hold up the thread that asks for it.
#include <gtest/gtest.h>

#include <chrono>

#include "plugin/call_services.hpp"
#include "xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qelvanto {
const char* browser_program() { return "/bin/true"; }
}  // namespace qelvanto

namespace {

TEST(WindowFlash, UrgencyHintOnTheTopLevelWindowOfThePluginWindow) {
    plugintest::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    // The browser's window with hints of its own, a frame inside it, and the plug-in window.
    Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    Window frame = XCreateSimpleWindow(d, top, 0, 0, 200, 100, 0, 0, 0);
    Window plugin = XCreateSimpleWindow(d, frame, 0, 0, 100, 30, 0, 0, 0);
    XWMHints own{};
    own.flags = InputHint;
    own.input = True;
    XSetWMHints(d, top, &own);
    XSync(d, False);

    qelvanto::window_flasher().flash(plugin);
    qelvanto::window_flasher().flash(0);          // no window: nothing
    qelvanto::window_flasher().flash(0x7fffff1);  // a window that does not exist: no X error ends us

    XWMHints* h = XGetWMHints(d, top);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->flags & XUrgencyHint);
    EXPECT_TRUE(h->flags & InputHint);  // the browser's own hints are kept
    EXPECT_TRUE(h->input);
    XFree(h);
    for (Window w : {frame, plugin}) {
        XWMHints* other = XGetWMHints(d, w);
        EXPECT_TRUE(other == nullptr || !(other->flags & XUrgencyHint));
        if (other) XFree(other);
    }
    XCloseDisplay(d);
}

TEST(AlertSound, PlayReturnsAtOnceAndTheObjectEndsPromptly) {
    // Whatever the machine's sound card (or none), the caller never waits for the sound.
    for (const char* file : {QV_SOURCE_DIR "/plugin/Alert.wav", "/nonexistent/Alert.wav", "/etc/hostname"}) {
        SCOPED_TRACE(file);
        auto sound = qelvanto::make_alert_sound();
        const auto t0 = std::chrono::steady_clock::now();
        sound->play(file);
        sound->play(file);  // a second one replaces the first
        // Well below the 0.6 s that Alert.wav lasts, well above a loaded machine's delays.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
        sound.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
}

TEST(AlertSound, TonesBesideAnAlertAndTheObjectGoingWhileTheyPlay) {
    // The tone thread and the file's player end with the object, whatever is still playing.
    for (int tones : {0, 1, 3}) {
        auto sound = qelvanto::make_alert_sound();
        sound->play(QV_SOURCE_DIR "/plugin/Alert.wav");
        for (int i = 0; i < tones; ++i) sound->tone(1800, 100);
    }
}

}  // namespace
