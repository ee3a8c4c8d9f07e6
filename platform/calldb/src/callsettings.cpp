#include "qv/callsettings.hpp"

#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/text.hpp"

namespace qv::calldb {

RecordingSettings RecordingSettings::in_folder(const std::string& folder) {
    return RecordingSettings(path_join(folder, kConfigFile), folder);
}

RecordingSettings::RecordingSettings(std::string ini_path, std::string base_folder)
    : ini_(native_path(ini_path)), base_(native_path(base_folder)) {}

int RecordingSettings::get(IntKey key) const { return ini_get_int(ini_, kSection, key.name, key.def); }

bool RecordingSettings::set(IntKey key, int value) const { return ini_set_int(ini_, kSection, key.name, value); }

std::string RecordingSettings::records_directory() const {
    return ini_get_string(ini_, kSection, kRecordsDirectory, kRecordsDirectoryDefault);
}

bool RecordingSettings::set_records_directory(std::string_view value) const {
    return ini_set_string(ini_, kSection, kRecordsDirectory, value);
}

std::string resolve_records_folder(std::string_view stored, const std::string& base_folder) {
    // An empty value names no folder: the default, never the file-system root.
    if (stored.empty()) stored = kRecordsDirectoryDefault;
    std::string base = native_path(base_folder);
    std::string v = native_path(stored);
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    if (v.empty() || v[0] != '.') return v;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (v == ".") return base;
    if (v.rfind("./", 0) == 0) v.erase(0, 2);
    return path_join(base, v);
}

bool RecordingSettings::set_text(IntKey key, std::string_view value) const {
    return ini_set_string(ini_, kSection, key.name, value);
}

std::string RecordingSettings::records_folder() const { return resolve_records_folder(records_directory(), base_); }

}  // namespace qv::calldb
