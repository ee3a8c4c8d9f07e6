#pragma once
// The program-wide settings: the eight recording keys of Config.ini, read once at start and
// changed only by the settings window's OK.
#include <optional>
#include <string>

#include "qv/callsettings.hpp"

class QString;

namespace dialwise {

struct ProgramSettings {
    int enable_record = qv::calldb::kEnableRecord.def;
    int auto_delete_seconds = qv::calldb::kAutoDeleteSeconds.def;
    int seconds = qv::calldb::kSeconds.def;
    int auto_delete_days = qv::calldb::kAutoDeleteDays.def;
    int days = qv::calldb::kDays.def;
    int enable_record2 = qv::calldb::kEnableRecord2.def;
    std::string records_directory = qv::calldb::kRecordsDirectoryDefault;  // the stored text, uncut
    int is_sub_prefixion = qv::calldb::kIsSubPrefixion.def;
};

// Reads the keys in the order of the table above.
ProgramSettings read_program_settings(const qv::calldb::RecordingSettings& file);

// The folder of the program's executable, with a trailing '/'.
std::string GetAppDirectory();

// A decimal number at the start of the text (after blanks, with an optional sign), the way a
// number is scanned from an edit box; nullopt when there is none. Clamped to int.
std::optional<int> scan_int(const QString& text);

}  // namespace dialwise
