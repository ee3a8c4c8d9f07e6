#include "xwindow.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace pagehost {

namespace {

// XEmbed's messages and flags that an embedder needs.
constexpr long kEmbeddedNotify = 0;
constexpr long kWindowActivate = 1;
constexpr long kFocusIn = 4;
constexpr unsigned long kMappedFlag = 1;

// X errors on our own connections are expected (a client window may be gone before we get to
// it); errors on anybody else's go to the handler that was there before.
std::mutex g_errors_m;
std::set<Display*> g_ours;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    XErrorHandler prev;
    {
        std::lock_guard<std::mutex> lk(g_errors_m);
        if (g_ours.count(d)) return 0;
        prev = g_previous;
    }
    return prev ? prev(d, e) : 0;
}

void own_errors(Display* d) {
    std::lock_guard<std::mutex> lk(g_errors_m);
    if (g_ours.empty()) {
        XErrorHandler prev = XSetErrorHandler(on_x_error);
        if (prev != on_x_error) g_previous = prev;
    }
    g_ours.insert(d);
}

void disown_errors(Display* d) {
    std::lock_guard<std::mutex> lk(g_errors_m);
    g_ours.erase(d);
}

void send_xembed(Display* d, Window to, long message, long detail, long data1, long data2) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = XInternAtom(d, "_XEMBED", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = message;
    ev.xclient.data.l[2] = detail;
    ev.xclient.data.l[3] = data1;
    ev.xclient.data.l[4] = data2;
    XSendEvent(d, to, False, NoEventMask, &ev);
}

// The client's wish to be mapped, from its _XEMBED_INFO (a client without it is mapped).
bool wants_map(Display* d, Window client) {
    Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, client, info, 0, 2, False, info, &type, &format, &n, &after, &data) != Success ||
        type == None || !data) {
        if (data) XFree(data);
        return true;
    }
    bool mapped = true;
    if (format == 32 && n >= 2) mapped = (reinterpret_cast<unsigned long*>(data)[1] & kMappedFlag) != 0;
    XFree(data);
    return mapped;
}

}  // namespace

std::unique_ptr<XWindow> XWindow::create(uint32_t width, uint32_t height, std::string* error) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        if (error) *error = "cannot open the X display";
        return nullptr;
    }
    std::unique_ptr<XWindow> w(new XWindow());
    if (::pipe2(w->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(d);
        if (error) *error = "no pipe";
        return nullptr;
    }
    own_errors(d);
    width = width ? width : 1;
    height = height ? height : 1;
    int screen = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(d, screen);
    a.event_mask = SubstructureNotifyMask | StructureNotifyMask;
    Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &a);
    XStoreName(d, win, "pagehost");
    XMapWindow(d, win);
    XSync(d, False);
    w->display_ = d;
    w->id_ = win;
    w->width_ = width;
    w->height_ = height;
    w->thread_ = std::thread([p = w.get()] { p->run(); });
    return w;
}

XWindow::~XWindow() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "q", 1);
    if (thread_.joinable()) thread_.join();
    auto* d = static_cast<Display*>(display_);
    if (d) {
        XDestroyWindow(d, static_cast<Window>(id_));
        XSync(d, False);
        disown_errors(d);
        XCloseDisplay(d);
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void XWindow::resize(uint32_t width, uint32_t height) {
    width_ = width ? width : 1;
    height_ = height ? height : 1;
    (void)!::write(wake_[1], "r", 1);
}

void XWindow::run() {
    auto* d = static_cast<Display*>(display_);
    const Window self = static_cast<Window>(id_);
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    Window client = None;
    uint32_t w = width_, h = height_;
    auto adopt = [&](Window c) {
        client = c;
        XSelectInput(d, c, PropertyChangeMask | StructureNotifyMask);
        XMoveResizeWindow(d, c, 0, 0, w, h);
        send_xembed(d, c, kEmbeddedNotify, 0, static_cast<long>(self), 0);
        send_xembed(d, c, kWindowActivate, 0, 0, 0);
        send_xembed(d, c, kFocusIn, 0, 0, 0);
        if (wants_map(d, c)) XMapWindow(d, c);
    };
    while (!stop_) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            switch (ev.type) {
            case CreateNotify:
                if (ev.xcreatewindow.parent == self && ev.xcreatewindow.window != client)
                    adopt(ev.xcreatewindow.window);
                break;
            case ReparentNotify:
                if (ev.xreparent.parent == self && ev.xreparent.window != client)
                    adopt(ev.xreparent.window);
                else if (ev.xreparent.window == client && ev.xreparent.parent != self)
                    client = None;
                break;
            case DestroyNotify:
                if (ev.xdestroywindow.window == client) client = None;
                break;
            case PropertyNotify:
                if (ev.xproperty.window == client && ev.xproperty.atom == info) {
                    if (wants_map(d, client))
                        XMapWindow(d, client);
                    else
                        XUnmapWindow(d, client);
                }
                break;
            case ConfigureNotify:
                if (ev.xconfigure.window == self && client != None)
                    XResizeWindow(d, client, static_cast<unsigned>(ev.xconfigure.width),
                                  static_cast<unsigned>(ev.xconfigure.height));
                break;
            default: break;
            }
        }
        XFlush(d);
        pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0) continue;
        if (p[1].revents & POLLIN) {
            char b[16];
            while (::read(wake_[0], b, sizeof b) > 0) {
            }
            if (stop_) break;
            if (w != width_ || h != height_) {
                w = width_;
                h = height_;
                XResizeWindow(d, self, w, h);
                if (client != None) XResizeWindow(d, client, w, h);
            }
        }
    }
    XSync(d, False);
}

}  // namespace pagehost
