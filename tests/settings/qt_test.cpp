// The settings dialog and the POS settings form as windows: the window library on Qt's
// offscreen platform, driven from the test's thread while a caller thread waits in the dialog.
// Each page is also rendered to a picture (QV_BIN_DIR/shots) to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <thread>

#include "plugin/client_setting.hpp"
#include "fakes.hpp"
#include "poslib/settings.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/msgbox.hpp"
#include "qvtest/qt_windows.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

using namespace qelvanto::settings;

using qvtest::on_ui;
using qvtest::wait_modal;

const bool g_setup = qvtest::use_windows_library(QVUI_LIBRARY);

std::string shots_dir() {
    std::string d = std::string(QV_BIN_DIR) + "/shots";
    qv::make_dirs(d);
    return d;
}

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "Config.ini";
        devices_.printer.config = path_;
        devices_.cameras = {"USB2.0 PC CAMERA"};
    }
    qvtest::TempDir dir_{"qvsettings"};
    std::string path_;
    settingstest::FakeDevices devices_;
};

TEST_F(SettingsWindow, ATabShowsOnePageAndOkSavesThePageShowing) {
    ASSERT_TRUE(qv::write_file_atomic(path_, "[Parameter]\r\nPagemarginLeft=5\r\n"));
    int result = 0;
    std::thread caller([&] { result = run_client_setting(path_, devices_); });
    QWidget* w = wait_modal();
    ASSERT_NE(w, nullptr);
    on_ui([&] {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("客户端设置"));
        auto* tabs = w->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 4);
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("银联POS"));
        // The margin typed on the first page is not saved by OK on the second.
        QLineEdit* margin = nullptr;
        for (QLineEdit* e : tabs->widget(0)->findChildren<QLineEdit*>())
            if (e->text() == QStringLiteral("5")) margin = e;
        ASSERT_NE(margin, nullptr);
        margin->setFocus();
        QTest::keyClick(margin, Qt::Key_Backspace);
        QTest::keyClicks(margin, "12");
        for (int page = 0; page < 4; ++page) {
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(page).center());
            int visible = 0;
            for (int i = 0; i < 4; ++i) visible += tabs->widget(i)->isVisible() ? 1 : 0;
            EXPECT_EQ(visible, 1) << page;
            EXPECT_TRUE(tabs->widget(page)->isVisible());
        }
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        // The port: the first editable list of the page, typed over.
        QComboBox* port = nullptr;
        for (QComboBox* c : tabs->widget(1)->findChildren<QComboBox*>())
            if (c->currentText() == QStringLiteral("COM1")) port = c;
        ASSERT_NE(port, nullptr);
        port->lineEdit()->selectAll();
        QTest::keyClicks(port->lineEdit(), "COM3");
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("确定")) QTest::mouseClick(b, Qt::LeftButton);
    });
    caller.join();
    EXPECT_EQ(result, qv::ui::IDOK);
    EXPECT_EQ(qv::ini_get_string(path_, "Parameter", "PagemarginLeft"), "5");
    EXPECT_EQ(qv::ini_get_string(path_, "Parameter", "COMPORT"), "COM3");
    EXPECT_EQ(qv::kv_find(*qv::kv_read(path_), "COMPORT").value_or(""), "COM3");
    EXPECT_EQ(qv::ini_get_string(path_, "Parameter", "PrinterName", "?"), "?");  // the first page's keys
}

// A picture of every page of the dialog and of the POS form, for a person to look at; the
// pictures must at least hold the window at its size.
TEST_F(SettingsWindow, EveryPageRendersToAPicture) {
    std::thread caller([&] { run_client_setting(path_, devices_); });
    QWidget* w = wait_modal();
    ASSERT_NE(w, nullptr);
    on_ui([&] {
        auto* tabs = w->findChild<QTabWidget*>();
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            QImage shot = w->grab().toImage();
            EXPECT_EQ(shot.size(), w->size());
            const std::string file = shots_dir() + "/client-setting-" + std::to_string(page) + ".png";
            EXPECT_TRUE(shot.save(QString::fromStdString(file)));
        }
        w->close();
    });
    caller.join();

    pos::SettingsForm form(path_);
    std::thread pos_caller([&] { pos::run_settings_form(form); });
    QWidget* f = wait_modal();
    ASSERT_NE(f, nullptr);
    on_ui([&] {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("参数设置"));
        EXPECT_TRUE(f->grab().toImage().save(QString::fromStdString(shots_dir() + "/pos-settings.png")));
        QTest::keyClick(f->focusWidget() ? f->focusWidget() : f, Qt::Key_F11);
    });
    pos_caller.join();
    EXPECT_TRUE(form.closed());
    EXPECT_FALSE(form.saved());
}

TEST_F(SettingsWindow, ThePosFormsKeysComeBeforeItsControls) {
    pos::SettingsForm form(path_);
    std::thread caller([&] { pos::run_settings_form(form); });
    QWidget* f = wait_modal();
    ASSERT_NE(f, nullptr);
    on_ui([&] {
        QWidget* first = f->focusWidget();
        ASSERT_NE(first, nullptr);
        QTest::keyClicks(first, "COM2");
        QTest::keyClick(first, Qt::Key_Return);  // on to the application name
        QWidget* second = f->focusWidget();
        EXPECT_NE(second, first);
        QTest::keyClicks(second, "APP9");
        // F10 saves and shows a box on this thread: sent after this call returns.
        QTimer::singleShot(0, second, [second] { QTest::keyClick(second, Qt::Key_F10); });
    });
    QWidget* box = wait_modal(f);
    ASSERT_NE(box, nullptr);
    on_ui([&] { QTest::keyClick(box, Qt::Key_Return); });
    caller.join();
    EXPECT_TRUE(form.saved());
    EXPECT_EQ(qv::read_file(path_).value_or(""), "APPNAME:APP9\r\nTIMEOUT:\r\nCOMPORT:COM2\r\nPOSTYPE:\r\nPAPERS:\r\n");
}

}  // namespace
