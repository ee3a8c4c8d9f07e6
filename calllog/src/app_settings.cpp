#include "app_settings.hpp"

#include <QString>
#include <climits>

#include "qv/paths.hpp"

namespace dialwise {

using namespace qv::calldb;

ProgramSettings read_program_settings(const RecordingSettings& file) {
    ProgramSettings s;
    s.enable_record = file.get(kEnableRecord);
    s.auto_delete_seconds = file.get(kAutoDeleteSeconds);
    s.seconds = file.get(kSeconds);
    s.auto_delete_days = file.get(kAutoDeleteDays);
    s.days = file.get(kDays);
    s.enable_record2 = file.get(kEnableRecord2);
    s.records_directory = file.records_directory();
    s.is_sub_prefixion = file.get(kIsSubPrefixion);
    return s;
}

std::string GetAppDirectory() {
    std::string dir = qv::exe_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::optional<int> scan_int(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    qsizetype digits = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits)
        if (value <= INT_MAX) value = value * 10 + (text[i].unicode() - u'0');
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace dialwise
