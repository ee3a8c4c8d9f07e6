#pragma once
// The recording keys of Config.ini, section "Parameter", shared by the plug-in (reader) and
// the call-log program (reader and writer). Every accessor reads the file afresh, so a change
// saved by one program applies at the other's next use.
#include <string>
#include <string_view>

namespace qv::calldb {

inline constexpr const char* kConfigFile = "Config.ini";
inline constexpr const char* kSection = "Parameter";

struct IntKey {
    const char* name;
    int def;
};
inline constexpr IntKey kEnableRecord{"EnableRecord", 1};
inline constexpr IntKey kEnableRecord2{"EnableRecord2", 1};
inline constexpr IntKey kAutoDeleteSeconds{"AutoDeleteSeconds", 0};
inline constexpr IntKey kSeconds{"Seconds", 10};
inline constexpr IntKey kAutoDeleteDays{"AutoDeleteDays", 0};
inline constexpr IntKey kDays{"Days", 30};
inline constexpr IntKey kIsSubPrefixion{"IsSubPrefixion", 0};
inline constexpr const char* kRecordsDirectory = "RecordsDirectory";
inline constexpr const char* kRecordsDirectoryDefault = ".\\Records";
inline constexpr IntKey kIntKeys[] = {kEnableRecord,   kEnableRecord2, kAutoDeleteSeconds, kSeconds,
                                      kAutoDeleteDays, kDays,          kIsSubPrefixion};

// The recordings folder as a Linux path: a stored value that begins with "." is taken
// relative to the base folder (".\Records" -> <base>/Records, "..\calls" -> <base>/../calls);
// an empty value is the default; any other value as it stands. The one rule for every program
// that records or removes files.
std::string resolve_records_folder(std::string_view stored, const std::string& base_folder);

class RecordingSettings {
public:
    // The Config.ini of the folder that holds the deliverables.
    static RecordingSettings in_folder(const std::string& folder);
    RecordingSettings(std::string ini_path, std::string base_folder);
    const std::string& ini_path() const { return ini_; }

    int get(IntKey key) const;
    bool set(IntKey key, int value) const;
    // Stores a text for an integer key as it stands (the readers take its leading number).
    bool set_text(IntKey key, std::string_view value) const;
    bool enable_record() const { return get(kEnableRecord) != 0; }
    bool enable_record2() const { return get(kEnableRecord2) != 0; }
    bool auto_delete_seconds() const { return get(kAutoDeleteSeconds) != 0; }
    int seconds() const { return get(kSeconds); }
    bool auto_delete_days() const { return get(kAutoDeleteDays) != 0; }
    int days() const { return get(kDays); }
    bool is_sub_prefixion() const { return get(kIsSubPrefixion) != 0; }

    // The stored text, as written (".\Records" when missing).
    std::string records_directory() const;
    bool set_records_directory(std::string_view value) const;
    // The stored folder through resolve_records_folder().
    std::string records_folder() const;

private:
    std::string ini_;
    std::string base_;
};

}  // namespace qv::calldb
