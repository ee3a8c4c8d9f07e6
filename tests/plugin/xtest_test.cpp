// The key strokes of OnKeyDown on a real X display: a private Xvfb server, a client listening
// on its root window, and the built plug-in loaded by the page host with that display.
#include <gtest/gtest.h>

// Before Xlib, whose macros (Bool) would change the page host's names.
#include "fixture.hpp"
#include "pagehost.hpp"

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

class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "320x240x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The server writes its display number once it is ready.
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        while (pid_ > 0 && ::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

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
    Xvfb server;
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
