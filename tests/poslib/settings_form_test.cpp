// The settings form's window through the UI layer: a back end that acts as the user does on
// the window's state, and what the form's model makes of it.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.hpp"
#include "poslib/pos_ui.hpp"
#include "poslib/settings.hpp"
#include "qv/dialog.hpp"
#include "qv/fs.hpp"
#include "qv/msgbox.hpp"

using namespace pos;
namespace ids = pos::form_ids;

namespace {

// Takes the place of the screen: dialog() runs the script in act at once and then returns, so
// run_settings_form comes back without waiting for input. A test must set act before it shows the
// form, because calling an empty std::function throws.
struct User : qv::ui::MessageBackend {
    std::function<void(qv::ui::Dialog&, qv::ui::DialogProc&)> act;
    std::vector<std::string> boxes;
    int show(std::string_view text, std::string_view, unsigned) override {
        boxes.emplace_back(text);
        return qv::ui::IDOK;
    }
    int dialog(qv::ui::Dialog& d, qv::ui::DialogProc& proc) override {
        act(d, proc);
        // The result is taken from the dialog even if the script did nothing to end it, which one
        // of the cases below relies on.
        return d.result();
    }
};

// The back end is registered as a plain pointer for the whole program. The destructor clears it
// even when an ASSERT leaves the test early, and the User must be declared before the Scope so
// that it outlives the registration.
struct Scope {
    explicit Scope(User& u) { qv::ui::set_message_backend(&u); }
    ~Scope() { qv::ui::set_message_backend(nullptr); }
};

}  // namespace

TEST(SettingsWindow, ShowsTheFieldsAndSavesWhatWasTypedOnF10) {
    postest::TempDir dir;
    const std::string f = dir.file("Config.ini");
    // Everything from the section header on belongs to other settings and must survive the save
    // byte for byte.
    const std::string rest = "[Parameter]\r\nEnableRecord=1\r\n";
    ASSERT_TRUE(qv::write_file_atomic(f, "APPNAME:APP1\r\nTIMEOUT:30\r\nCOMPORT:COM2\r\nPOSTYPE:COMPOS\r\nPAPERS:1\r\n" + rest));
    User user;
    Scope scope(user);
    std::vector<std::string> shown;
    user.act = [&](qv::ui::Dialog& d, qv::ui::DialogProc& proc) {
        // The values are gathered before any edit and compared after the window has closed. The
        // port comes first here, though the file puts it third.
        for (int id : {ids::kComPort, ids::kAppName, ids::kTimeout, ids::kPosType, ids::kPapers}) shown.push_back(d.text(id));
        EXPECT_EQ(d.items(ids::kComPort), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
        // focus() is an index into the list of controls, not an id, so it has to be looked up
        // there.
        EXPECT_EQ(d.def().controls[static_cast<size_t>(d.focus())].id, ids::kComPort);
        d.set_text(ids::kComPort, "COM7");  // typed: not one of the entries
        d.set_text(ids::kPapers, "2");
        // A true result means that the window handled the key itself.
        EXPECT_TRUE(proc.key(d, qv::ui::VK_F10));
    };
    SettingsForm form(f);
    // This has to run before the window opens, since it loads the file's values into the fields
    // that the window shows.
    form.get_parameter();
    run_settings_form(form);
    EXPECT_EQ(shown, (std::vector<std::string>{"COM2", "APP1", "30", "COMPOS", "1"}));
    EXPECT_TRUE(form.saved());
    EXPECT_EQ(user.boxes, std::vector<std::string>{SettingsForm::kSaved});
    // Only the typed values change; the keys keep their order.
    EXPECT_EQ(qv::read_file(f).value_or(""),
              "APPNAME:APP1\r\nTIMEOUT:30\r\nCOMPORT:COM7\r\nPOSTYPE:COMPOS\r\nPAPERS:2\r\n" + rest);
}

TEST(SettingsWindow, EnterMovesTheFocusAndF11OrCancelClosesWithoutWriting) {
    postest::TempDir dir;
    const std::string f = dir.file("Config.ini");
    User user;
    Scope scope(user);
    struct Case {
        const char* name;
        std::function<void(qv::ui::Dialog&, qv::ui::DialogProc&)> act;
    } cases[] = {
        {"F11",
         [](qv::ui::Dialog& d, qv::ui::DialogProc& proc) {
             // Turns the focus index into a control id, which can be compared directly.
             auto focused = [&] { return d.def().controls[static_cast<size_t>(d.focus())].id; };
             EXPECT_TRUE(proc.key(d, qv::ui::VK_RETURN));
             EXPECT_EQ(focused(), ids::kAppName);
             d.set_focus(ids::kPapers);  // the user clicked into the last field
             EXPECT_TRUE(proc.key(d, qv::ui::VK_RETURN));
             // Enter on the last field goes on to the OK button; it does not save by itself.
             EXPECT_EQ(focused(), qv::ui::IDOK);
             EXPECT_FALSE(proc.key(d, qv::ui::VK_TAB));  // the controls move the focus themselves
             EXPECT_FALSE(d.ended());
             // An edit made just before F11, so that a save by mistake would have something to
             // write.
             d.set_text(ids::kAppName, "X");
             EXPECT_TRUE(proc.key(d, qv::ui::VK_F11));
             EXPECT_TRUE(d.ended());
         }},
        {"Cancel", [](qv::ui::Dialog& d, qv::ui::DialogProc& proc) { proc.command(d, qv::ui::IDCANCEL); }},
        {"a back end that only cancels", [](qv::ui::Dialog&, qv::ui::DialogProc&) {}},
    };
    for (const Case& c : cases) {
        user.act = c.act;
        // Each case gets a new form on the same path. The file does not exist at the start, so its
        // mere presence afterwards would prove a write.
        SettingsForm form(f);
        run_settings_form(form);
        // Closing counts as done even in the last case, where the script touched neither the
        // window nor the form.
        EXPECT_TRUE(form.closed()) << c.name;
        EXPECT_FALSE(form.saved()) << c.name;
        EXPECT_FALSE(qv::file_exists(f)) << c.name;
    }
}

TEST(SettingsWindow, TheDefaultViewShowsTheFormThroughTheUiLayer) {
    postest::TempDir dir;
    const std::string f = dir.file("Config.ini");
    User user;
    Scope scope(user);
    user.act = [](qv::ui::Dialog& d, qv::ui::DialogProc& proc) {
        EXPECT_EQ(d.def().caption, "参数设置");
        d.set_text(ids::kAppName, "A");
        // The OK button takes the same path as F10 and saves.
        proc.command(d, qv::ui::IDOK);
    };
    SettingsForm form(f);
    headless_ui().run_settings(form);
    EXPECT_TRUE(form.saved());
    // get_parameter was not called, so the untouched fields are empty. They are still written,
    // each as a key with nothing after the colon, and the file is created.
    EXPECT_EQ(qv::read_file(f).value_or(""), "APPNAME:A\r\nTIMEOUT:\r\nCOMPORT:\r\nPOSTYPE:\r\nPAPERS:\r\n");
}
