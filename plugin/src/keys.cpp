#include "plugin/keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qelvanto {

unsigned long keysym_for_vk(int vk) {
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');  // unshifted, as the key itself types
    if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
    switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2E: return XK_Delete;
    default: return 0;
    }
}

namespace {

class RecordingInjector : public KeyInjector {
public:
    explicit RecordingInjector(std::string file) : file_(std::move(file)) {}
    void key(int vk, bool down) override {
        std::lock_guard<std::mutex> lk(m_);
        if (FILE* f = std::fopen(file_.c_str(), "ae")) {
            std::fprintf(f, "%s %d\n", down ? "keydown" : "keyup", vk);
            std::fclose(f);
        }
    }

private:
    std::mutex m_;
    std::string file_;
};

class XTestInjector : public KeyInjector {
public:
    ~XTestInjector() override {
        if (dpy_) XCloseDisplay(dpy_);
    }
    void key(int vk, bool down) override {
        unsigned long sym = keysym_for_vk(vk);
        if (!sym) return;
        std::lock_guard<std::mutex> lk(m_);
        if (!dpy_ && !tried_) {
            tried_ = true;
            dpy_ = XOpenDisplay(nullptr);
            int ev, err, major, minor;
            if (dpy_ && !XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) {
                XCloseDisplay(dpy_);
                dpy_ = nullptr;
            }
        }
        if (!dpy_) return;
        KeyCode code = XKeysymToKeycode(dpy_, sym);
        if (!code) return;
        XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
        XFlush(dpy_);
    }

private:
    std::mutex m_;
    Display* dpy_ = nullptr;
    bool tried_ = false;
};

class NoInjector : public KeyInjector {
public:
    void key(int, bool) override {}
};

}  // namespace

std::unique_ptr<KeyInjector> make_key_injector() {
    const char* seam = std::getenv("QV_KEYS");
    if (seam && std::strncmp(seam, "record:", 7) == 0 && seam[7])
        return std::make_unique<RecordingInjector>(seam + 7);
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return std::make_unique<XTestInjector>();
    return std::make_unique<NoInjector>();
}

}  // namespace qelvanto
