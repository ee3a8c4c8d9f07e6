// The window library on a real X server (a private Xvfb): a box shown for a module whose host
// window is a child window (a plug-in's) is transient for the host's top-level window, as the
// X server reports it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qv/msgbox.hpp"
#include "xvfb.hpp"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr);
    std::string v;
    if (r) v.assign(static_cast<const char*>(xcb_get_property_value(r)), static_cast<size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return v;
}

}  // namespace

TEST(QtOnX11, ABoxIsTransientForTheHostsTopLevelWindow) {
    // Kept to the end of the process: Qt ends a process whose X server goes away, and the
    // window library's UI thread is stopped only at exit, before this is destroyed.
    static plugintest::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("QV_UI");
    qv::ui::set_windows_library(QVUI_LIBRARY);

    // The host: a top-level window holding a child window, as a browser holds a plug-in's.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t top = xcb_generate_id(c), child = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, top, screen->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, child, top, 10, 10, 100, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, top);
    xcb_map_window(c, child);
    xcb_flush(c);
    qv::ui::set_owner_window(child);

    int answer = 0;
    std::thread caller([&] { answer = qv::ui::message_box("可视卡设备未连接，保存失败!", "提示"); });
    const xcb_atom_t transient = atom(c, "WM_TRANSIENT_FOR"), net_name = atom(c, "_NET_WM_NAME"),
                     utf8 = atom(c, "UTF8_STRING");
    bool found = false;
    for (int i = 0; i < 2000 && !found; ++i) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
        ASSERT_NE(tree, nullptr);
        xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int k = 0; k < xcb_query_tree_children_length(tree) && !found; ++k) {
            if (property(c, kids[k], net_name, utf8) != "提示") continue;
            std::string t = property(c, kids[k], transient, XCB_ATOM_WINDOW);
            found = t.size() == 4 && *reinterpret_cast<const uint32_t*>(t.data()) == top;
        }
        std::free(tree);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(qv::ui::backend_name(), "windows");

    // Closed with its default button, on the UI thread.
    for (int i = 0; i < 2000 && answer == 0; ++i) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (QWidget* w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Return);
            },
            Qt::BlockingQueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    caller.join();
    EXPECT_EQ(answer, qv::ui::IDOK);
    xcb_disconnect(c);
}
