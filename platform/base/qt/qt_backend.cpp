// The UI thread and the entry point of the window library.
//
// Qt widgets live on one thread. When the process has no QApplication, the library starts a
// thread that creates one and runs its event loop; when the host already has one, its thread
// is used. A caller on any other thread hands its box or dialog over and waits for the answer,
// so a modal window still blocks its caller. The library stays loaded for the life of the
// process (the UI layer loads it that way); at exit the thread's loop is ended and joined.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "qt_internal.hpp"
#include "qv/msgbox.hpp"
#include "qv/windows_backend.hpp"

namespace qv::ui::qt {
namespace {

// True when Qt can be started without ending the process: Qt's X11 platform aborts when it
// cannot reach the display, so that case is found out here first.
bool platform_usable() {
    const char* p = std::getenv("QT_QPA_PLATFORM");
    std::string_view platform = p ? p : "";
    if (!platform.empty() && platform.substr(0, 3) != "xcb") return true;
    return x_display_reachable();
}

class UiThread;
UiThread& ui_thread();

class UiThread {
public:
    // Started once; false when no window can be shown in this process.
    bool start() {
        std::call_once(once_, [this] { usable_ = begin(); });
        return usable_;
    }

    ~UiThread() { stop(); }

    // Ends the event loop and joins the thread (at exit).
    void stop() {
        if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        thread_.join();
    }

    bool on_ui_thread() const {
        QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

    // Runs fn on the UI thread and returns its result; `fallback` when the thread is gone.
    int call(const std::function<int()>& fn, int fallback) {
        if (on_ui_thread()) return fn();
        struct Job {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            int result = 0;
        };
        auto job = std::make_shared<Job>();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || !running()) return fallback;
        QMetaObject::invokeMethod(
            app,
            [job, fn] {
                int r = fn();
                std::lock_guard<std::mutex> lk(job->m);
                job->result = r;
                job->done = true;
                job->cv.notify_all();
            },
            Qt::QueuedConnection);
        // A window waits for its user; each wait is bounded so that a UI thread that has
        // gone away releases the caller.
        std::unique_lock<std::mutex> lk(job->m);
        while (!job->done) {
            if (job->cv.wait_for(lk, std::chrono::seconds(1), [&] { return job->done; })) break;
            if (!running()) return fallback;
        }
        return job->result;
    }

private:
    bool running() {
        if (!thread_.joinable()) return QCoreApplication::instance() != nullptr;
        std::lock_guard<std::mutex> lk(m_);
        return alive_;
    }

    bool begin() {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The host's application: usable only when it has widgets.
            return qobject_cast<QApplication*>(app) != nullptr;
        }
        if (!platform_usable()) return false;
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return started_; });
        return alive_;
    }

    void run() {
        static int argc = 1;
        static char arg0[] = "qelvanto";
        static char* argv[] = {arg0, nullptr};
        {
            // Qt tells that its application was not made on the process's first thread; in a
            // host that is the rule here, not a fault, so that one line is kept quiet.
            QtMessageHandler previous = qInstallMessageHandler(
                [](QtMsgType, const QMessageLogContext&, const QString& msg) {
                    if (!msg.contains(QLatin1String("not created in the main() thread")))
                        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
                });
            auto app = std::make_unique<QApplication>(argc, argv);
            qInstallMessageHandler(previous);
            app->setQuitOnLastWindowClosed(false);
            stop_at_exit();
            {
                std::lock_guard<std::mutex> lk(m_);
                started_ = alive_ = true;
            }
            cv_.notify_all();
            app->exec();
            {
                std::lock_guard<std::mutex> lk(m_);
                alive_ = false;
            }
        }
    }

    std::once_flag once_;
    bool usable_ = false;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false, alive_ = false;
};

UiThread& ui_thread() {
    static UiThread t;
    return t;
}

}  // namespace

// Exit undoes in the reverse order of registration, and Qt makes objects of its own as
// windows are first shown and closed: registered again after each, the loop ends (and the application
// is destroyed on its thread) before any of them is destroyed.
void stop_at_exit() {
    std::atexit([] { ui_thread().stop(); });
}

namespace {

class Backend final : public WindowsBackend {
public:
    int message(std::string_view text, std::string_view caption, unsigned flags, uintptr_t owner) noexcept override {
        try {
            return ui_thread().call([&] { return show_message(text, caption, flags, owner); }, default_answer(flags));
        } catch (...) {
            return default_answer(flags);
        }
    }
    int dialog(Dialog& d, DialogProc& proc, uintptr_t owner) noexcept override {
        try {
            return ui_thread().call([&] { return show_dialog(d, proc, owner); }, IDCANCEL);
        } catch (...) {
            return IDCANCEL;
        }
    }
};

}  // namespace

void set_owner(QWidget* window, uintptr_t owner) {
    if (!owner || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    const unsigned long top = x_top_level(owner);
    if (!top) return;
    QWindow* foreign = QWindow::fromWinId(static_cast<WId>(top));
    if (!foreign) return;
    window->winId();  // the native window exists from here on
    if (QWindow* handle = window->windowHandle()) {
        handle->setTransientParent(foreign);
        // The foreign window goes with the dialog.
        QObject::connect(window, &QObject::destroyed, foreign, [foreign] { delete foreign; });
    } else {
        delete foreign;
    }
}

int show_message(std::string_view text, std::string_view caption, unsigned flags, uintptr_t owner) {
    QMessageBox box;
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    // The buttons of each kind, with their answers and the texts a Chinese system shows.
    struct B {
        const char* text;
        int id;
        QMessageBox::ButtonRole role;
    };
    static const B ok{"确定", IDOK, QMessageBox::AcceptRole}, cancel{"取消", IDCANCEL, QMessageBox::RejectRole},
        abort_{"中止(&A)", IDABORT, QMessageBox::RejectRole}, retry{"重试(&R)", IDRETRY, QMessageBox::AcceptRole},
        ignore{"忽略(&I)", IDIGNORE, QMessageBox::AcceptRole}, yes{"是(&Y)", IDYES, QMessageBox::YesRole},
        no{"否(&N)", IDNO, QMessageBox::NoRole};
    std::vector<const B*> kinds[6] = {{&ok}, {&ok, &cancel}, {&abort_, &retry, &ignore},
                                      {&yes, &no, &cancel}, {&yes, &no}, {&retry, &cancel}};
    unsigned kind = flags & 0xF;
    if (kind > 5) kind = 0;
    std::vector<std::pair<QAbstractButton*, int>> buttons;
    for (const B* b : kinds[kind]) buttons.push_back({box.addButton(QString::fromUtf8(b->text), b->role), b->id});
    const int def = default_answer(flags);
    for (auto& [button, id] : buttons) {
        if (id == def) box.setDefaultButton(static_cast<QPushButton*>(button));
        // Escape answers Cancel where there is one; a box with only OK closes with OK.
        if (id == IDCANCEL || (kind == 0 && id == IDOK)) box.setEscapeButton(button);
    }
    set_owner(&box, owner);
    box.exec();
    stop_at_exit();
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [button, id] : buttons)
        if (button == clicked) return id;
    return def;
}

}  // namespace qv::ui::qt

extern "C" __attribute__((visibility("default"))) qv::ui::WindowsBackend* qvui_windows(int abi) {
    try {
        if (abi != qv::ui::kWindowsAbi) return nullptr;
        if (!qv::ui::qt::ui_thread().start()) return nullptr;
        static qv::ui::qt::Backend backend;
        return &backend;
    } catch (...) {
        return nullptr;
    }
}
