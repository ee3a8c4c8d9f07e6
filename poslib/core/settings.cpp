/*
 * Moves the settings between their file and two holders with different rules. read_parameters
 * fills typed Settings, with numbers parsed and clamped, while SettingsForm keeps five raw texts
 * and writes them back as typed. In the form, keys and buttons share the click methods; both of
 * these end with closed_ set, and saved_ tells whether the file was written.
 */
#include "poslib/settings.hpp"

#include <algorithm>

#include "poslib/ansi.hpp"
#include "qv/ini.hpp"
#include "qv/msgbox.hpp"
#include "qv/text.hpp"

namespace pos {

// Built on a thread's first call and destroyed when that thread ends, so the reference must not
// outlive it.
Settings& thread_settings() {
    thread_local Settings s;
    return s;
}

namespace {

// Every KEY:VALUE line of the file, read as the layer reads it (GBK when the file is not
// UTF-8), in file order; false when the file cannot be read.
template <class F>
bool for_each_line(const std::string& path, F&& fn) {
    auto lines = qv::kv_read(path);
    if (!lines) return false;
    for (const auto& [key, value] : *lines) fn(key, value);
    return true;
}

int number_of(const std::string& v) {
    long long n = round_half_away(leading_number(v));
    // Clamped while still 64 bits wide, so a number too large for int stops at the limit.
    return static_cast<int>(std::clamp<long long>(n, -2147483647LL, 2147483647LL));
}

}  // namespace

int read_parameters(const std::string& path, Settings& s) {
    bool ok = for_each_line(path, [&](const std::string& key, const std::string& value) {
        if (qv::iequals(key, "APPNAME")) s.appname = value;
        else if (qv::iequals(key, "COMPORT")) s.comport = value;
        else if (qv::iequals(key, "POSTYPE")) s.postype = value;
        else if (qv::iequals(key, "TIMEOUT")) s.timeout = std::clamp(number_of(value), 0, kMaxTimeoutSeconds);
        else if (qv::iequals(key, "PAPERS")) s.papers = number_of(value);
    });
    return ok ? 0 : -101;
}

SettingsForm::SettingsForm(std::string config_path) : path_(std::move(config_path)) {}

int SettingsForm::get_parameter() {
    // A key that the file lacks leaves its field as it was.
    bool ok = for_each_line(path_, [&](const std::string& key, const std::string& value) {
        if (key == "COMPORT") values_[COMPORT_FIELD] = value;
        else if (key == "APPNAME") values_[APPNAME_FIELD] = value;
        else if (key == "TIMEOUT") values_[TIMEOUT_FIELD] = value;
        else if (key == "POSTYPE") values_[POSTYPE_FIELD] = value;
        else if (key == "PAPERS") values_[PAPERS_FIELD] = value;
    });
    return ok ? 0 : -1;
}

int SettingsForm::set_parameter() {
    // The keys are spelled as get_parameter matches them, so a saved file reads back into the
    // form.
    qv::KvLines lines = {{"APPNAME", values_[APPNAME_FIELD]}, {"TIMEOUT", values_[TIMEOUT_FIELD]},
                         {"COMPORT", values_[COMPORT_FIELD]}, {"POSTYPE", values_[POSTYPE_FIELD]},
                         {"PAPERS", values_[PAPERS_FIELD]}};
    return qv::kv_write_block(path_, lines) ? 0 : -1;
}

void SettingsForm::click_ok() {
    if (closed_) return;
    if (set_parameter() == 0) {
        saved_ = true;
        qv::ui::message_box(kSaved, kCaption, qv::ui::MB_OK | qv::ui::MB_ICONINFORMATION);
    } else {
        qv::ui::message_box(kSaveFailed, kCaption, qv::ui::MB_OK | qv::ui::MB_ICONERROR);
    }
    // A failed save closes the form as well, with saved_ still false.
    closed_ = true;
}

void SettingsForm::click_cancel() { closed_ = true; }

void SettingsForm::press(Key k) {
    switch (k) {
    case KEY_F10: click_ok(); break;
    case KEY_F11: click_cancel(); break;
    case KEY_TAB:
    // Wraps over the seven stops: from CANCEL_BUTTON, (6 + 1) % 7 = 0 is COMPORT_FIELD.
    case KEY_ENTER: focus_ = static_cast<Field>((focus_ + 1) % (CANCEL_BUTTON + 1)); break;
    }
}

}  // namespace pos
