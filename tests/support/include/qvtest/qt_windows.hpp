#pragma once
// Driving the window back end's Qt windows from a test: the UI thread runs the QApplication
// and every window, the test's thread reaches them through on_ui, as a user at the screen
// would, while another thread waits in the box or dialog as a module's caller does.
// Header only: a test that uses it links Qt6::Widgets and qv_base.
#include <stdlib.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <chrono>
#include <functional>
#include <thread>

#include "qv/msgbox.hpp"

namespace qvtest {

// The windows back end from that library, chosen by the display rule as a module chooses it
// (QV_UI unset). Returns true, so that a test program can call it in a static initialiser.
inline bool use_windows_library(const char* path) {
    ::unsetenv("QV_UI");
    qv::ui::set_windows_library(path);
    return true;
}

// Runs fn on the UI thread and waits for it.
inline void on_ui(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

// The modal window on top once it is shown and active (up to 20 s), else null.
inline QWidget* wait_modal(QWidget* other_than = nullptr) {
    for (int i = 0; i < 2000; ++i) {
        if (QCoreApplication::instance()) {
            QWidget* w = nullptr;
            on_ui([&] {
                QWidget* m = QApplication::activeModalWidget();
                if (m && m != other_than && m->isVisible()) w = m;
            });
            if (w) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

}  // namespace qvtest
