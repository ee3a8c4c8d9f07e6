#pragma once
// The library's five settings: KEY:VALUE lines at the top of Config.ini in its own folder,
// and the form that edits them.
#include <string>

#include "qv/dialog.hpp"

namespace pos {

struct Settings {
    std::string appname;
    int timeout = 0;
    std::string comport;
    std::string postype;
    int papers = 0;
    float centre_left = 0, centre_top = 0;
};

// The settings of the calling thread (each thread keeps its own).
Settings& thread_settings();

// Reads every KEY:VALUE line of the file (keys without regard to case; a later line wins;
// keys the file does not name keep their values). 0, or -101 when the file cannot be read.
// TIMEOUT is held to 0..kMaxTimeoutSeconds, the range of the exchange's time-out.
inline constexpr int kMaxTimeoutSeconds = 32767;
int read_parameters(const std::string& path, Settings& s);

// The settings form: five fields, OK/F10 saves and closes, Cancel/F11 closes, Enter moves on
// like Tab.
class SettingsForm {
public:
    enum Field { COMPORT_FIELD, APPNAME_FIELD, TIMEOUT_FIELD, POSTYPE_FIELD, PAPERS_FIELD, OK_BUTTON, CANCEL_BUTTON };
    enum Key { KEY_TAB, KEY_ENTER, KEY_F10, KEY_F11 };
    static constexpr const char* kCaption = "参数设置";
    static constexpr const char* kSaved = "参数更新成功！";
    static constexpr const char* kSaveFailed = "参数保存失败！";
    // What the two combo boxes offer (any text may still be typed into them).
    static constexpr const char* kPorts[] = {"COM1", "COM2", "COM3", "COM4"};
    static constexpr const char* kPosTypes[] = {"COMPOS", "SOFTPOS"};

    explicit SettingsForm(std::string config_path);
    // Fills the fields from the file, keys matched exactly (upper case). 0, or -1.
    int get_parameter();
    // Writes the five lines as the leading block of the file, keeping the rest. 0, or -1.
    int set_parameter();

    std::string& field(Field f) { return values_[f]; }
    Field focus() const { return focus_; }
    void set_focus(Field f) { focus_ = f; }
    bool closed() const { return closed_; }
    bool saved() const { return saved_; }

    // The screen point (pixels) that the window centres itself on; negative: the screen's centre.
    float centre_x = -1, centre_y = -1;

    void press(Key k);
    void click_ok();
    void click_cancel();

private:
    std::string path_;
    std::string values_[5];
    Field focus_ = COMPORT_FIELD;
    bool closed_ = false, saved_ = false;
};

}  // namespace pos

namespace pos {

// The form's window: its template and its run through the UI layer (see pos_ui.hpp).
namespace form_ids {
enum : int { kComPort = 1001, kAppName, kTimeout, kPosType, kPapers };
}
qv::ui::DialogDef settings_form_template();
void run_settings_form(SettingsForm& form);

}  // namespace pos
