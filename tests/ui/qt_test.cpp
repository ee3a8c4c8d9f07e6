// The window library on Qt's offscreen platform, driven as a user would drive it: the test's
// thread finds the window that the UI thread shows and sends it keys and clicks there, while
// another thread waits for the answer, as a module's caller does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTest>

#include <thread>
#include <vector>

#include "qv/dialog.hpp"
#include "qv/msgbox.hpp"
#include "qvtest/qt_windows.hpp"

namespace {

using namespace qv::ui;

using qvtest::on_ui;
using qvtest::wait_modal;

// Chosen by the display rule, as a module chooses it.
const bool g_setup = qvtest::use_windows_library(QVUI_LIBRARY);

// A key as the user types it: to the widget with the focus in that window.
void key(QWidget* window, Qt::Key k) {
    on_ui([&] {
        QWidget* f = window->focusWidget();
        QTest::keyClick(f ? f : window, k);
    });
}

TEST(QtMessageBox, ClosesOnItsDefaultButtonAndEscape) {
    EXPECT_EQ(backend_name(), "windows");
    struct Case {
        unsigned flags;
        Qt::Key key;
        int want;
        QStringList buttons;
    } cases[] = {
        {MB_OK, Qt::Key_Return, IDOK, {"确定"}},
        {MB_OK | MB_ICONERROR, Qt::Key_Escape, IDOK, {"确定"}},
        {MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, Qt::Key_Return, IDNO, {"是(&Y)", "否(&N)"}},
        {MB_OKCANCEL, Qt::Key_Escape, IDCANCEL, {"确定", "取消"}},
        {MB_ABORTRETRYIGNORE, Qt::Key_Return, IDABORT, {"中止(&A)", "重试(&R)", "忽略(&I)"}},
    };
    for (const Case& c : cases) {
        int answer = 0;
        std::thread caller([&] { answer = message_box("可视卡设备未连接，保存失败!", "提示", c.flags); });
        QWidget* w = wait_modal();
        ASSERT_NE(w, nullptr);
        on_ui([&] {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
            EXPECT_EQ(box->text(), QStringLiteral("可视卡设备未连接，保存失败!"));
            QStringList texts;
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            texts.sort();
            QStringList want = c.buttons;
            want.sort();
            EXPECT_EQ(texts, want);
        });
        key(w, c.key);
        caller.join();
        EXPECT_EQ(answer, c.want) << c.flags;
    }
}

DialogDef two_pages() {
    DialogDef def{"设置", 200, 120, {"一", "二"}, {}};
    def.controls = {
        {Kind::Tabs, 100, "", {4, 4, 192, 90}},
        {Kind::Edit, 10, "", {4, 4, 60, 12}, 0},
        {Kind::Check, 12, "打印", {4, 4, 60, 10}, 1},
        {Kind::Button, 14, "强制退卡", {4, 40, 50, 14}, 1},
        {Kind::DefButton, 1, "确定", {90, 100, 50, 14}},
        {Kind::Button, 2, "取消", {145, 100, 50, 14}},
    };
    return def;
}

struct Recorder : DialogProc {
    std::vector<std::string> heard;
    int box_answer = 0;
    void init(Dialog& d) override { d.set_text(10, "30", 0); }
    void command(Dialog& d, int id) override {
        heard.push_back("command " + std::to_string(id));
        if (id == 14) box_answer = message_box("卡已退出", "提示", MB_OKCANCEL);
        DialogProc::command(d, id);
    }
    void page_changed(Dialog& d) override { heard.push_back("page " + std::to_string(d.page())); }
    bool key(Dialog& d, int vk) override {
        if (vk != VK_F10) return false;
        heard.push_back("F10");
        d.end(7);
        return true;
    }
};

// Runs the dialog on a caller thread; the result arrives when it ends.
struct Running {
    Dialog d{two_pages()};
    Recorder proc;
    int result = 0;
    std::thread caller{[this] { result = run_dialog(d, proc); }};
    ~Running() {
        if (caller.joinable()) caller.join();
    }
};

QWidget* page_of(QWidget* dialog, int i) {
    return dialog->findChild<QTabWidget*>()->widget(i);
}

TEST(QtDialog, ATabShowsExactlyOnePageAndTypingReachesTheState) {
    Running r;
    QWidget* w = wait_modal();
    ASSERT_NE(w, nullptr);
    on_ui([&] {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("设置"));
        EXPECT_TRUE(page_of(w, 0)->isVisible());
        EXPECT_FALSE(page_of(w, 1)->isVisible());
        auto* edit = page_of(w, 0)->findChild<QLineEdit*>();
        EXPECT_EQ(edit->text(), QStringLiteral("30"));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, "5");
        auto* tabs = w->findChild<QTabWidget*>();
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        EXPECT_FALSE(page_of(w, 0)->isVisible());
        EXPECT_TRUE(page_of(w, 1)->isVisible());
        QTest::mouseClick(page_of(w, 1)->findChild<QCheckBox*>(), Qt::LeftButton, {}, QPoint(4, 6));
        // The dialog's size comes from its dialog units and the font: wider than tall here.
        EXPECT_GT(w->width(), w->height());
    });
    key(w, Qt::Key_Return);  // the default button
    r.caller.join();
    EXPECT_EQ(r.result, IDOK);
    EXPECT_EQ(r.d.text(10, 0), "35");
    EXPECT_TRUE(r.d.checked(12, 1));
    EXPECT_EQ(r.d.page(), 1);
    EXPECT_EQ(r.proc.heard, (std::vector<std::string>{"page 1", "command 12", "command 1"}));
}

TEST(QtDialog, KeysReachTheProcedureFirstAndTheCloseBoxCancels) {
    {
        Running r;
        QWidget* w = wait_modal();
        ASSERT_NE(w, nullptr);
        key(w, Qt::Key_F10);
        r.caller.join();
        EXPECT_EQ(r.result, 7);
        EXPECT_EQ(r.proc.heard, std::vector<std::string>{"F10"});
    }
    {
        Running r;
        QWidget* w = wait_modal();
        ASSERT_NE(w, nullptr);
        on_ui([&] { w->close(); });
        r.caller.join();
        EXPECT_EQ(r.result, IDCANCEL);
        EXPECT_EQ(r.proc.heard, std::vector<std::string>{"command 2"});
    }
}

TEST(QtDialog, ABoxShownByTheProcedureRunsOnTheUiThreadOverTheDialog) {
    Running r;
    QWidget* w = wait_modal();
    ASSERT_NE(w, nullptr);
    on_ui([&] {
        w->findChild<QTabWidget*>()->setCurrentIndex(1);
        for (QPushButton* b : page_of(w, 1)->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("强制退卡")) QTimer::singleShot(0, b, [b] { b->click(); });
    });
    QWidget* box = wait_modal(w);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(qobject_cast<QMessageBox*>(box), nullptr);
    key(box, Qt::Key_Escape);
    ASSERT_EQ(wait_modal(), w);
    key(w, Qt::Key_Escape);
    r.caller.join();
    EXPECT_EQ(r.result, IDCANCEL);
    EXPECT_EQ(r.proc.box_answer, IDCANCEL);
    EXPECT_EQ(r.proc.heard, (std::vector<std::string>{"page 1", "command 14", "command 2"}));
}

}  // namespace
