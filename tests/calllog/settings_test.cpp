// The recording settings window and the keys it writes.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "qv/text.hpp"
#include "settings_dlg.hpp"
#include "ui_fixture.hpp"

using namespace calllog_test;

namespace {

struct SettingsTest : WindowTest {
    dialwise::CSettingsDlg* show_settings() {
        dlg->findChild<QAction*>("cmd32778")->trigger();
        return dlg->settings_dialog();
    }
    template <class T>
    static T* get(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static void press(QWidget* w, const char* button) { get<QPushButton>(w, button)->click(); }
    // The window once Cancel has ended it and the event loop has deleted it.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

}  // namespace

TEST_F(SettingsTest, ShowsTheSettingsAndPairsEachBoxWithItsNumber) {
    folder.set("AutoDeleteSeconds", "1");
    folder.set("Seconds", "12");
    folder.set("Days", "45");
    folder.set("EnableRecord2", "0");
    const std::string long_dir = "/srv/" + std::string(300, 'r');  // longer than a 255-character buffer
    folder.set("RecordsDirectory", long_dir);
    open();
    auto* s = show_settings();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->windowTitle(), "参数设置");
    EXPECT_FALSE(s->isModal());
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(get<QCheckBox>(s, "chk1010")->isChecked());
    EXPECT_FALSE(get<QCheckBox>(s, "chk1007")->isChecked());
    EXPECT_TRUE(get<QCheckBox>(s, "chk1003")->isChecked());
    EXPECT_EQ(get<QLineEdit>(s, "edit1004")->text(), "12");
    EXPECT_TRUE(get<QLineEdit>(s, "edit1004")->isEnabled());
    EXPECT_FALSE(get<QCheckBox>(s, "chk1005")->isChecked());
    EXPECT_EQ(get<QLineEdit>(s, "edit1006")->text(), "45");
    EXPECT_FALSE(get<QLineEdit>(s, "edit1006")->isEnabled());
    EXPECT_EQ(get<QLabel>(s, "static1009")->text().toStdString(), long_dir);
    EXPECT_FALSE(get<QCheckBox>(s, "chk1014")->isChecked());

    ASSERT_TRUE(QTest::qWaitForWindowActive(s));
    const struct {
        const char* box;
        const char* edit;
    } pairs[] = {{"chk1003", "edit1004"}, {"chk1005", "edit1006"}};
    for (auto& p : pairs) {
        auto* box = get<QCheckBox>(s, p.box);
        auto* edit = get<QLineEdit>(s, p.edit);
        if (box->isChecked()) box->click();
        EXPECT_FALSE(edit->isEnabled()) << p.box;
        box->click();
        EXPECT_TRUE(edit->isEnabled()) << p.box;
        EXPECT_EQ(QApplication::focusWidget(), edit) << p.box;
        box->click();
        EXPECT_FALSE(edit->isEnabled()) << p.box;
    }
    // The settings command again shows the same window.
    EXPECT_EQ(show_settings(), s);
}

TEST_F(SettingsTest, OkWritesTheKeys) {
    struct Case {
        const char* what;
        std::function<void(QWidget*)> change;
        std::vector<std::pair<const char*, const char*>> keys;  // "<none>": not written
    };
    const Case cases[] = {
        {"a short-call limit",
         [](QWidget* s) { get<QLineEdit>(s, "edit1004")->setText("15"); },
         {{"Seconds", "15"}, {"EnableRecord", "1"}, {"Days", "30"}}},
        {"a limit of 0 is not written",
         [](QWidget* s) { get<QLineEdit>(s, "edit1004")->setText("0"); },
         {{"Seconds", "<none>"}}},
        {"the limit as typed",
         [](QWidget* s) { get<QLineEdit>(s, "edit1004")->setText("20s"); },
         {{"Seconds", "20s"}}},
        {"a purge age",
         [](QWidget* s) { get<QLineEdit>(s, "edit1006")->setText("007"); },
         {{"Days", "7"}}},
        {"a purge age of 0 is refused",
         [](QWidget* s) {
             auto* e = get<QLineEdit>(s, "edit1006");
             e->setEnabled(true);
             e->clear();
             QTest::keyClicks(e, "0");
         },
         {{"Days", "<none>"}}},
        {"a purge age that is text cannot be typed",
         [](QWidget* s) {
             auto* e = get<QLineEdit>(s, "edit1006");
             e->setEnabled(true);
             e->clear();
             QTest::keyClicks(e, "abc");
             EXPECT_EQ(e->text(), "");
         },
         {{"Days", "<none>"}}},
        {"every box unchecked",
         [](QWidget* s) {
             for (const char* name : {"chk1010", "chk1007", "chk1003", "chk1005", "chk1014"}) {
                 auto* c = get<QCheckBox>(s, name);
                 if (c->isChecked()) c->click();
             }
         },
         {{"EnableRecord", "0"},
          {"AutoDeleteSeconds", "0"},
          {"AutoDeleteDays", "0"},
          {"EnableRecord2", "0"},
          {"IsSubPrefixion", "0"}}},
        {"every box checked",
         [](QWidget* s) {
             for (const char* name : {"chk1010", "chk1007", "chk1003", "chk1005", "chk1014"}) {
                 auto* c = get<QCheckBox>(s, name);
                 if (!c->isChecked()) c->click();
             }
         },
         {{"EnableRecord", "1"},
          {"AutoDeleteSeconds", "1"},
          {"AutoDeleteDays", "1"},
          {"EnableRecord2", "1"},
          {"IsSubPrefixion", "1"}}},
        {"a chosen folder", [](QWidget* s) { press(s, "btn1008"); }, {{"RecordsDirectory", "/srv/通话录音"}}},
    };
    for (const Case& c : cases) {
        folder.renew();  // each case on a folder of its own
        ASSERT_TRUE(qv::write_file_atomic(folder.ini(), "[Parameter]\r\n"));
        chooser.next = "/srv/通话录音";
        open();
        auto* s = show_settings();
        ASSERT_NE(s, nullptr);
        c.change(s);
        press(s, "btn1");
        EXPECT_FALSE(s->isVisible()) << c.what;
        for (auto& [key, value] : c.keys) EXPECT_EQ(folder.key(key), value) << c.what << ": " << key;
        dlg.reset();
    }
    EXPECT_EQ(chooser.titles, std::vector<std::string>{"请选择录音文件保存路径"});
}

TEST_F(SettingsTest, CancelWritesNothingAndOkIsWhatTheNextWindowShows) {
    ASSERT_TRUE(qv::write_file_atomic(folder.ini(), "APPNAME:P\r\n[Parameter]\r\nEnableRecord=1\r\nSeconds=10\r\n"));
    open();
    // OK, then the same window again as it was left.
    auto* s = show_settings();
    get<QLineEdit>(s, "edit1004")->setText("25");
    get<QCheckBox>(s, "chk1010")->click();
    chooser.next = folder.file("calls");
    press(s, "btn1008");
    press(s, "btn1");
    ASSERT_EQ(show_settings(), s);
    EXPECT_EQ(get<QLineEdit>(s, "edit1004")->text(), "25");
    EXPECT_FALSE(get<QCheckBox>(s, "chk1010")->isChecked());
    const std::string after_ok = qv::read_file(folder.ini()).value();

    // Cancel after changes: nothing written, the window ended; the next one shows what OK left.
    get<QLineEdit>(s, "edit1004")->setText("99");
    get<QCheckBox>(s, "chk1014")->click();
    chooser.next = "/elsewhere";
    press(s, "btn1008");
    press(s, "btn2");
    EXPECT_EQ(dlg->settings_dialog(), nullptr);
    settle();
    EXPECT_EQ(qv::read_file(folder.ini()).value(), after_ok);
    auto* again = show_settings();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(get<QLineEdit>(again, "edit1004")->text(), "25");
    EXPECT_FALSE(get<QCheckBox>(again, "chk1010")->isChecked());
    EXPECT_FALSE(get<QCheckBox>(again, "chk1014")->isChecked());
    EXPECT_EQ(get<QLabel>(again, "static1009")->text().toStdString(), folder.file("calls"));

    // The plug-in's reader sees what OK wrote; the lines it did not touch are kept.
    auto plugin = qv::calldb::RecordingSettings::in_folder(folder.path);
    EXPECT_EQ(plugin.seconds(), 25);
    EXPECT_FALSE(plugin.enable_record());
    EXPECT_TRUE(plugin.enable_record2());
    EXPECT_EQ(plugin.days(), 30);
    EXPECT_EQ(plugin.records_folder(), folder.file("calls"));
    EXPECT_EQ(after_ok.rfind("APPNAME:P\r\n[Parameter]\r\n", 0), 0u);
}

TEST_F(SettingsTest, OkKeepsAWindowsEraFileInItsEncoding) {
    // A Config.ini saved by the Windows-era programs is GBK; OK writes into it in GBK.
    const std::string before = "APPNAME:星光超市\r\n[Parameter]\r\nRecordsDirectory=.\\录音\r\nDays=30\r\n";
    ASSERT_TRUE(qv::write_file_atomic(folder.ini(), qv::utf8_to_gbk(before)));
    open();
    auto* s = show_settings();
    EXPECT_EQ(get<QLabel>(s, "static1009")->text(), ".\\录音");
    chooser.next = "/srv/通话录音";
    press(s, "btn1008");
    press(s, "btn1");
    const std::string raw = qv::read_file(folder.ini()).value();
    const std::string text = qv::gbk_to_utf8(raw);
    EXPECT_NE(raw.find(qv::utf8_to_gbk("/srv/通话录音")), std::string::npos);  // written in GBK
    EXPECT_EQ(raw.find("通话录音"), std::string::npos);                          // not in UTF-8
    EXPECT_EQ(text.rfind("APPNAME:星光超市\r\n[Parameter]\r\nRecordsDirectory=/srv/通话录音\r\n", 0), 0u) << text;
    EXPECT_EQ(qv::calldb::RecordingSettings::in_folder(folder.path).records_folder(), "/srv/通话录音");
}
