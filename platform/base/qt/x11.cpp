// The X11 side through xcb, whose errors come back with each reply: nothing here touches the
// process-wide Xlib error handler that a host may rely on.
#include <xcb/xcb.h>

#include <cstdlib>

#include "qt_internal.hpp"

namespace qv::ui::qt {

bool x_display_reachable() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return ok;
}

unsigned long x_top_level(unsigned long window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return 0;
    }
    xcb_window_t w = static_cast<xcb_window_t>(window);
    unsigned long top = 0;
    for (int depth = 0; depth < 64; ++depth) {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!r) break;  // no such window
        const xcb_window_t root = r->root, parent = r->parent;
        std::free(r);
        if (parent == XCB_NONE || parent == root) {
            top = w;
            break;
        }
        w = parent;
    }
    xcb_disconnect(c);
    return top;
}

}  // namespace qv::ui::qt
