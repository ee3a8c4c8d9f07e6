// The key strokes of OnKeyDown on a real X display: a private Xvfb server, a client listening
// on its root window, and the built plug-in loaded by the page host with that display.
#include <gtest/gtest.h>

// Before Xlib, whose macros (Bool) would change the page host's names.
#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace {

// The next key event on the display, or type 0 when none comes within the bound.
XEvent next_key(Display* d) {
    XEvent ev{};
    for (int i = 0; i < 200; ++i) {
        while (XPending(d)) {
            XNextEvent(d, &ev);
            if (ev.type == KeyPress || ev.type == KeyRelease) return ev;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    ev.type = 0;
    return ev;
}

TEST(PluginKeys, OnKeyDownPressesAndReleasesTheKeyOnTheDisplay) {
    plugintest::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    plugintest::ProgramFolder folder;
    ::unsetenv("QV_KEYS");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    XSelectInput(d, DefaultRootWindow(d), KeyPressMask | KeyReleaseMask);
    XSync(d, False);

    pagehost::Host host;
    std::string err;
    ASSERT_TRUE(host.load(folder.module(), &err)) << err;
    ASSERT_TRUE(host.embed());
    struct Case {
        const char* code;
        KeySym sym;
    } cases[] = {{"13", XK_Return}, {"65", XK_a}, {"112", XK_F1}, {"8", XK_BackSpace}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        pagehost::Value r;
        ASSERT_TRUE(host.call("OnKeyDown", {pagehost::Value::str(c.code)}, &r));
        XEvent down = next_key(d);
        ASSERT_EQ(down.type, KeyPress);
        EXPECT_EQ(down.xkey.keycode, XKeysymToKeycode(d, c.sym));
        XEvent up = next_key(d);
        ASSERT_EQ(up.type, KeyRelease);
        EXPECT_EQ(up.xkey.keycode, down.xkey.keycode);
    }
    // A code with no key sends nothing; the next stroke is the next event.
    pagehost::Value r;
    ASSERT_TRUE(host.call("OnKeyDown", {pagehost::Value::str("x")}, &r));
    ASSERT_TRUE(host.call("OnKeyDown", {pagehost::Value::str("9")}, &r));
    XEvent tab = next_key(d);
    ASSERT_EQ(tab.type, KeyPress);
    EXPECT_EQ(tab.xkey.keycode, XKeysymToKeycode(d, XK_Tab));
    host.unload();
    XCloseDisplay(d);
}

}  // namespace
