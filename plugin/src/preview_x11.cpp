// The preview in the plug-in's window on X11: the start-up text drawn with Xft (a CJK font
// that fontconfig finds), and the camera's picture in a child window that covers the
// plug-in's window, scaled to it. Each surface has a display connection of its own, used by
// one thread at a time; X errors on these connections (a window the browser destroyed) are
// ignored, and every other connection's errors go to the handler that was there before.
// Before the X headers, whose macros (Status, None) would clash with its names.
#include "plugin/qr_scan.hpp"

#include <dlfcn.h>

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace qelvanto {

namespace {

std::mutex g_displays_m;
std::set<Display*> g_displays;
XErrorHandler g_previous = nullptr;

int surface_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard<std::mutex> lk(g_displays_m);
        if (g_displays.count(d)) return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

Display* open_display() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    std::lock_guard<std::mutex> lk(g_displays_m);
    static bool installed = false;
    if (!installed) {
        g_previous = XSetErrorHandler(surface_error);
        installed = true;
    }
    g_displays.insert(d);
    return d;
}

void close_display(Display* d) {
    XCloseDisplay(d);
    std::lock_guard<std::mutex> lk(g_displays_m);
    g_displays.erase(d);
}

int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

class X11Surface final : public PreviewSurface {
public:
    X11Surface(Display* d, Window w) : d_(d), parent_(w) {}
    ~X11Surface() override {
        if (video_) XDestroyWindow(d_, video_);
        if (image_) {
            image_->data = nullptr;  // ours, freed with pixels_
            XDestroyImage(image_);
        }
        XSync(d_, False);
        close_display(d_);
    }

    void show_text(const std::string& utf8) override {
        // Xft and the font libraries under it keep caches of their own once used; a plug-in the
        // browser unloads must not take them with it (their state would be lost, and leak).
        static const bool kept = [] {
            for (const char* lib : {"libXft.so.2", "libfontconfig.so.1", "libfreetype.so.6"})
                ::dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return true;
        }();
        (void)kept;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, parent_, &a)) return;
        const int screen = XScreenNumberOfScreen(a.screen);
        XftFont* font = XftFontOpenName(d_, screen, "sans-serif:lang=zh-cn:pixelsize=14");
        XftDraw* draw = XftDrawCreate(d_, parent_, a.visual, a.colormap);
        if (font && draw) {
            XftColor black, white;
            XRenderColor k{0, 0, 0, 0xffff}, w{0xffff, 0xffff, 0xffff, 0xffff};
            XftColorAllocValue(d_, a.visual, a.colormap, &k, &black);
            XftColorAllocValue(d_, a.visual, a.colormap, &w, &white);
            // The rectangle left 60, top 50, right 180, bottom 70; the line sits on its bottom.
            XftDrawRect(draw, &white, 60, 50, 120, 20);
            XftDrawStringUtf8(draw, &black, font, 60, 70 - font->descent,
                              reinterpret_cast<const FcChar8*>(utf8.data()), static_cast<int>(utf8.size()));
            XftColorFree(d_, a.visual, a.colormap, &black);
            XftColorFree(d_, a.visual, a.colormap, &white);
        }
        if (draw) XftDrawDestroy(draw);
        if (font) XftFontClose(d_, font);
        XFlush(d_);
    }

    void show_frame(const uint8_t* yuy2, uint32_t width, uint32_t height) override {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, parent_, &a) || a.width <= 0 || a.height <= 0) return;
        if (a.visual->c_class != TrueColor || (a.depth != 24 && a.depth != 32)) return;
        if (!video_) {
            video_ = XCreateSimpleWindow(d_, parent_, 0, 0, static_cast<unsigned>(a.width),
                                         static_cast<unsigned>(a.height), 0, 0, 0);
            XMapWindow(d_, video_);
            gc_ = DefaultGC(d_, XScreenNumberOfScreen(a.screen));
        }
        if (a.width != w_ || a.height != h_) {
            XResizeWindow(d_, video_, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
            if (image_) {
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
            }
            w_ = a.width;
            h_ = a.height;
            pixels_.assign(static_cast<size_t>(w_) * h_, 0);
            image_ = XCreateImage(d_, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                                  reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(w_),
                                  static_cast<unsigned>(h_), 32, w_ * 4);
            if (!image_) return;
            rs_ = shift_of(a.visual->red_mask);
            gs_ = shift_of(a.visual->green_mask);
            bs_ = shift_of(a.visual->blue_mask);
        }
        if (!image_) return;
        // Nearest pixel, the frame stretched over the window as a video window fills its owner.
        for (int y = 0; y < h_; ++y) {
            const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * height / h_);
            uint32_t* row = pixels_.data() + static_cast<size_t>(y) * w_;
            const uint8_t* src = yuy2 + static_cast<size_t>(sy) * width * 2;
            for (int x = 0; x < w_; ++x) {
                const uint32_t v = src[2 * (static_cast<uint64_t>(x) * width / w_)];
                row[x] = v << rs_ | v << gs_ | v << bs_;
            }
        }
        XPutImage(d_, video_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_));
        XFlush(d_);
    }

private:
    Display* d_;
    Window parent_;
    Window video_ = 0;
    GC gc_{};
    XImage* image_ = nullptr;
    std::vector<uint32_t> pixels_;
    int w_ = 0, h_ = 0;
    int rs_ = 16, gs_ = 8, bs_ = 0;
};

}  // namespace

std::unique_ptr<PreviewSurface> make_x11_surface(uintptr_t window) {
    if (window == 0) return nullptr;
    Display* d = open_display();
    if (!d) return nullptr;
    return std::make_unique<X11Surface>(d, static_cast<Window>(window));
}

}  // namespace qelvanto
