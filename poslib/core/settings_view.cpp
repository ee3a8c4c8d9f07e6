// The settings form's window on the form's model: five labelled fields in a frame and two
// buttons. The window sees a key before its controls: F10 saves, F11 closes, Enter moves on.
#include "poslib/pos_ui.hpp"
#include "poslib/settings.hpp"
#include "qv/msgbox.hpp"

namespace pos {

using qv::ui::Dialog;
using qv::ui::Kind;

namespace {

// The fields are numbered 0 to 4 ahead of the buttons, so loops up to this bound leave the buttons
// out.
constexpr int kFields = 5;

// The default branch relies on Field and form_ids running in the same order: TIMEOUT_FIELD is 2,
// and 1001 + 2 is kTimeout. A field inserted in just one of them would send texts to the wrong
// controls.
int id_of(SettingsForm::Field f) {
    switch (f) {
    case SettingsForm::OK_BUTTON: return qv::ui::IDOK;
    case SettingsForm::CANCEL_BUTTON: return qv::ui::IDCANCEL;
    default: return form_ids::kComPort + static_cast<int>(f);
    }
}

// Joins the window to the form: a command or a handled key first pulls texts and focus into the
// form, lets the form act, then ends the dialog if the form has closed. The form is borrowed and
// must outlive the dialog's run.
class FormProc final : public qv::ui::DialogProc {
public:
    explicit FormProc(SettingsForm& form) : form_(form) {}

    void init(Dialog& d) override {
        d.set_items(form_ids::kComPort, {std::begin(SettingsForm::kPorts), std::end(SettingsForm::kPorts)});
        d.set_items(form_ids::kPosType, {std::begin(SettingsForm::kPosTypes), std::end(SettingsForm::kPosTypes)});
        for (int i = 0; i < kFields; ++i) {
            auto f = static_cast<SettingsForm::Field>(i);
            d.set_text(id_of(f), form_.field(f));
        }
        d.set_focus(id_of(form_.focus()));
    }

    void command(Dialog& d, int id) override {
        // click_ok writes the form's own copy of the texts, so the controls have to be read first.
        pull(d);
        if (id == qv::ui::IDOK) form_.click_ok();
        else if (id == qv::ui::IDCANCEL) form_.click_cancel();
        finish(d);
    }

    // Returns true for the three keys it handles; others, Tab among them, get false before
    // anything is pulled.
    bool key(Dialog& d, int vk) override {
        SettingsForm::Key k;
        if (vk == qv::ui::VK_F10) k = SettingsForm::KEY_F10;
        else if (vk == qv::ui::VK_F11) k = SettingsForm::KEY_F11;
        else if (vk == qv::ui::VK_RETURN) k = SettingsForm::KEY_ENTER;
        else return false;
        pull(d);
        form_.press(k);
        // KEY_ENTER moved the focus in the form alone; this carries it over to the window.
        d.set_focus(id_of(form_.focus()));
        finish(d);
        return true;
    }

private:
    // The fields and the focus as the user left them.
    void pull(const Dialog& d) {
        for (int i = 0; i < kFields; ++i) {
            auto f = static_cast<SettingsForm::Field>(i);
            form_.field(f) = d.text(id_of(f));
        }
        // The focus is an index into the template's controls, negative for none. A control that
        // matches no Field leaves the form's focus alone.
        if (d.focus() >= 0) {
            const int id = d.def().controls[static_cast<size_t>(d.focus())].id;
            for (int i = 0; i <= SettingsForm::CANCEL_BUTTON; ++i)
                if (id_of(static_cast<SettingsForm::Field>(i)) == id) form_.set_focus(static_cast<SettingsForm::Field>(i));
        }
    }

    void finish(Dialog& d) {
        // The result follows saved(), so OK with a failed write ends as IDCANCEL.
        if (form_.closed()) d.end(form_.saved() ? qv::ui::IDOK : qv::ui::IDCANCEL);
    }

    SettingsForm& form_;
};

}  // namespace

qv::ui::DialogDef settings_form_template() {
    qv::ui::DialogDef def;
    def.caption = SettingsForm::kCaption;
    def.width = 200;
    def.height = 132;
    // Labels and the frame share the id -1, which id_of gives for no Field.
    def.controls = {
        {Kind::Group, -1, "通讯参数", {7, 7, 186, 96}},
        {Kind::Static, -1, "POS联接的串口：", {14, 22, 74, 8}},
        {Kind::DropCombo, form_ids::kComPort, "", {92, 20, 94, 12}},
        {Kind::Static, -1, "POS应用名称：", {14, 38, 74, 8}},
        {Kind::Edit, form_ids::kAppName, "", {92, 36, 94, 12}},
        {Kind::Static, -1, "超时时间：", {14, 54, 74, 8}},
        {Kind::Edit, form_ids::kTimeout, "", {92, 52, 94, 12}},
        {Kind::Static, -1, "MIS类型：", {14, 70, 74, 8}},
        {Kind::DropCombo, form_ids::kPosType, "", {92, 68, 94, 12}},
        {Kind::Static, -1, "串口转发打印联数：", {14, 86, 74, 8}},
        {Kind::Edit, form_ids::kPapers, "", {92, 84, 94, 12}},
        {Kind::Button, qv::ui::IDOK, "确定", {84, 110, 50, 14}},
        {Kind::Button, qv::ui::IDCANCEL, "取消", {142, 110, 50, 14}},
    };
    return def;
}

void run_settings_form(SettingsForm& form) {
    qv::ui::DialogDef def = settings_form_template();
    // Both coordinates must be zero or more, or the template's own centre stays.
    if (form.centre_x >= 0 && form.centre_y >= 0) {
        def.centre_x = static_cast<int>(form.centre_x);
        def.centre_y = static_cast<int>(form.centre_y);
    }
    Dialog d(std::move(def));
    FormProc proc(form);
    qv::ui::run_dialog(d, proc);
    // A dialog that ended without a command or key counts as cancelled, so closed() holds on
    // return.
    if (!form.closed()) form.click_cancel();
}

void PosUi::run_settings(SettingsForm& form) { run_settings_form(form); }

}  // namespace pos
