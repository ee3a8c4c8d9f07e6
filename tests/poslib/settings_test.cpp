/*
 * Covers the two ways the settings file is read and the one way it is written. read_parameters
 * turns the text into typed values and is lenient about how keys are written, while SettingsForm
 * keeps five strings, looks keys up exactly and writes them back as a block at the head of the
 * file. The tests write a small file, run one or both, then compare values, message boxes and the
 * bytes on disk. Tests that save install a back end that records the boxes and remove it again
 * before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.hpp"
#include "poslib/settings.hpp"
#include "qv/fs.hpp"
#include "qv/msgbox.hpp"
#include "qv/text.hpp"

using namespace pos;

namespace {

// Answers each box with OK and keeps its text, so a test can tell an announced success from an
// announced failure.
struct Boxes : qv::ui::MessageBackend {
    std::vector<std::string> texts;
    int show(std::string_view text, std::string_view, unsigned) override {
        texts.emplace_back(text);
        return qv::ui::IDOK;
    }
};

}  // namespace

TEST(Settings, ReadParametersTable) {
    // Each case carries its own check because the cases look at different members.
    struct Case { const char* name; std::string file; std::function<void(const Settings&)> check; };
    // The value starts after the first colon, so "a:b" survives whole. A path such as C:\rec also
    // contains a colon, yet its line must not be taken for a setting. The 2.5 case tells the
    // rounding apart from half-to-even, which would give 2, and 99999 is cut to 32767.
    const Case cases[] = {
        {"lower-case key, spaces round the colon", "timeout : 60\r\n",
         [](const Settings& s) { EXPECT_EQ(s.timeout, 60); }},
        {"later line wins", "COMPORT:COM1\nCOMPORT:COM3\n", [](const Settings& s) { EXPECT_EQ(s.comport, "COM3"); }},
        {"line without colon ignored", "APPNAME=X\nAPPNAME\n", [](const Settings& s) { EXPECT_EQ(s.appname, "keep"); }},
        {"the plug-in's own INI form", "[Parameter]\nEnableRecord=1\nRecordsDirectory=C:\\rec\n",
         [](const Settings& s) { EXPECT_EQ(s.appname, "keep"); EXPECT_EQ(s.papers, 9); }},
        {"papers 2.6 rounds up", "PAPERS:2.6", [](const Settings& s) { EXPECT_EQ(s.papers, 3); }},
        {"papers 2.5 rounds away from zero", "PAPERS:2.5", [](const Settings& s) { EXPECT_EQ(s.papers, 3); }},
        {"papers not a number", "PAPERS:abc", [](const Settings& s) { EXPECT_EQ(s.papers, 0); }},
        {"both line ends", "APPNAME:A1\r\nPOSTYPE:SOFTPOS\nCOMPORT:COM2",
         [](const Settings& s) { EXPECT_EQ(s.appname, "A1"); EXPECT_EQ(s.postype, "SOFTPOS"); EXPECT_EQ(s.comport, "COM2"); }},
        {"value with a colon keeps the rest", "APPNAME: a:b ", [](const Settings& s) { EXPECT_EQ(s.appname, "a:b"); }},
        {"time-out held to the exchange's range", "TIMEOUT:99999", [](const Settings& s) { EXPECT_EQ(s.timeout, 32767); }},
    };
    postest::TempDir dir;
    for (const Case& c : cases) {
        std::string f = dir.file("Config.ini");
        ASSERT_TRUE(qv::write_file_atomic(f, c.file));
        Settings s;
        // These two values mark what the file did not touch. A key that is absent leaves them
        // alone, while "PAPERS:abc" is a key that was found and turns the 9 into 0.
        s.appname = "keep";
        s.papers = 9;
        // Reading succeeds even if no line is recognised; only the missing file below gives an
        // error.
        EXPECT_EQ(read_parameters(f, s), 0) << c.name;
        SCOPED_TRACE(c.name);
        c.check(s);
    }
    Settings s;
    EXPECT_EQ(read_parameters(dir.file("missing.ini"), s), -101);
}

TEST(Settings, FormReadsKeysExactly) {
    postest::TempDir dir;
    std::string f = dir.file("Config.ini");
    // The first line has a lower-case key and spaces round the colon. read_parameters accepts that
    // form, but the form's own lookup does not.
    qv::write_file_atomic(f, "timeout : 60\r\nAPPNAME:APP1\r\nCOMPORT:COM2\r\n");
    SettingsForm form(f);
    EXPECT_EQ(form.get_parameter(), 0);
    // A key that was not found shows as an empty field and does not make get_parameter fail.
    EXPECT_EQ(form.field(SettingsForm::TIMEOUT_FIELD), "");
    EXPECT_EQ(form.field(SettingsForm::APPNAME_FIELD), "APP1");
    EXPECT_EQ(form.field(SettingsForm::COMPORT_FIELD), "COM2");
    SettingsForm none(dir.file("missing.ini"));
    // The form reports a missing file as -1, where read_parameters gives -101.
    EXPECT_EQ(none.get_parameter(), -1);
    EXPECT_EQ(none.field(SettingsForm::APPNAME_FIELD), "");
}

TEST(Settings, SaveRewritesOnlyTheLeadingBlock) {
    postest::TempDir dir;
    std::string f = dir.file("Config.ini");
    const std::string rest = "[Parameter]\r\nEnableRecord=1\r\nRecordsDirectory=/srv/rec\r\n";
    // The block ends where the section header begins. JUNK is inside it and is no known key, so
    // the save drops it.
    qv::write_file_atomic(f, "APPNAME:OLD\r\nTIMEOUT:5\r\nJUNK:1\r\n" + rest);
    Boxes boxes;
    qv::ui::set_message_backend(&boxes);
    SettingsForm form(f);
    form.get_parameter();
    // field() gives access to the stored string itself; assigning to it stands for typing into the
    // window.
    form.field(SettingsForm::APPNAME_FIELD) = "APP1";
    form.field(SettingsForm::TIMEOUT_FIELD) = "60";
    form.field(SettingsForm::COMPORT_FIELD) = "COM1";
    form.field(SettingsForm::POSTYPE_FIELD) = "SOFTPOS";
    form.field(SettingsForm::PAPERS_FIELD) = "2";
    form.press(SettingsForm::KEY_F10);
    // Removed before the checks, because the back end is a local object and the registered pointer
    // must not outlive it.
    qv::ui::set_message_backend(nullptr);
    EXPECT_TRUE(form.closed());
    EXPECT_TRUE(form.saved());
    EXPECT_EQ(qv::read_file(f).value_or(""),
              "APPNAME:APP1\r\nTIMEOUT:60\r\nCOMPORT:COM1\r\nPOSTYPE:SOFTPOS\r\nPAPERS:2\r\n" + rest);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"参数更新成功！"});
    // Reads the saved file back with the other reader, to show that what the form writes is
    // understood there.
    Settings s;
    ASSERT_EQ(read_parameters(f, s), 0);
    EXPECT_EQ(s.timeout, 60);
    EXPECT_EQ(s.papers, 2);
}

TEST(Settings, FormKeys) {
    postest::TempDir dir;
    std::string f = dir.file("Config.ini");
    Boxes boxes;
    qv::ui::set_message_backend(&boxes);
    {
        SettingsForm form(f);
        // Enter moves from the port, where the focus starts, to the application name, and Tab then
        // moves one field further. Neither closes the form.
        form.press(SettingsForm::KEY_ENTER);
        EXPECT_EQ(form.focus(), SettingsForm::APPNAME_FIELD);
        form.press(SettingsForm::KEY_TAB);
        EXPECT_EQ(form.focus(), SettingsForm::TIMEOUT_FIELD);
        EXPECT_FALSE(form.closed());
        form.press(SettingsForm::KEY_F11);
        EXPECT_TRUE(form.closed());
        EXPECT_FALSE(qv::file_exists(f)) << "cancel writes nothing";
    }
    {
        SettingsForm form(f);
        form.click_cancel();
        EXPECT_FALSE(qv::file_exists(f));
    }
    {
        // No file was read, so four fields are empty and are saved as bare keys.
        SettingsForm form(f);
        form.field(SettingsForm::APPNAME_FIELD) = "X";
        form.click_ok();
        EXPECT_TRUE(form.saved());
        EXPECT_EQ(qv::read_file(f).value_or(""), "APPNAME:X\r\nTIMEOUT:\r\nCOMPORT:\r\nPOSTYPE:\r\nPAPERS:\r\n");
    }
    // The save just above announced its success; without the clearing, the count below would
    // include that box.
    boxes.texts.clear();
    {
        // A folder that is not there: the save fails and no success is announced.
        SettingsForm form(dir.file("no/such/dir/Config.ini"));
        form.click_ok();
        // The form closes even though the save failed, so callers have to ask saved() to learn the
        // outcome.
        EXPECT_TRUE(form.closed());
        EXPECT_FALSE(form.saved());
        // One box is expected here as well: the failure is announced, only with another text.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0], "参数更新成功！");
    }
    qv::ui::set_message_backend(nullptr);
}

TEST(Settings, GbkFileReadAndSavedInGbk) {
    postest::TempDir dir;
    std::string f = dir.file("Config.ini");
    const std::string rest = "[Parameter]\r\nRecordsDirectory=D:\\录音\r\n";
    // The expected bytes are kept so that the failed save further down can be compared with them.
    const std::string before = qv::utf8_to_gbk("APPNAME:收银台一号\r\nTIMEOUT:30\r\nCOMPORT:COM2\r\n" + rest);
    ASSERT_TRUE(qv::write_file_atomic(f, before));
    Settings s;
    ASSERT_EQ(read_parameters(f, s), 0);
    // The file is GBK but the value is held in UTF-8, like the literals in this source.
    EXPECT_EQ(s.appname, "收银台一号");
    EXPECT_EQ(s.timeout, 30);

    Boxes boxes;
    qv::ui::set_message_backend(&boxes);
    SettingsForm form(f);
    ASSERT_EQ(form.get_parameter(), 0);
    EXPECT_EQ(form.field(SettingsForm::APPNAME_FIELD), "收银台一号");
    // A name GBK cannot hold: the save fails and the file stays as it was.
    form.field(SettingsForm::APPNAME_FIELD) = "收银台\xF0\x9F\x98\x80";
    // The four bytes at the end of the name are a character outside GBK. The conversion has to
    // fail before anything is written, or the file would be left damaged or with a changed name.
    form.click_ok();
    EXPECT_FALSE(form.saved());
    EXPECT_EQ(qv::read_file(f).value_or(""), before);
    // A new form starts from the untouched file again, so the time-out and port come from there
    // and only the name is replaced. The two keys that the file lacked are added empty.
    SettingsForm again(f);
    again.get_parameter();
    again.field(SettingsForm::APPNAME_FIELD) = "二号台";
    again.click_ok();
    qv::ui::set_message_backend(nullptr);
    EXPECT_TRUE(again.saved());
    // The order matters: first the refused name, then the good one.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{SettingsForm::kSaveFailed, SettingsForm::kSaved}));
    // The whole file must be GBK again, including the folder name in the part that the form does
    // not edit.
    EXPECT_EQ(qv::read_file(f).value_or(""),
              qv::utf8_to_gbk("APPNAME:二号台\r\nTIMEOUT:30\r\nCOMPORT:COM2\r\nPOSTYPE:\r\nPAPERS:\r\n" + rest));
}
