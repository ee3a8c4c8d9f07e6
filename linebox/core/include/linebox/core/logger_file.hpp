#pragma once
// The line-box library's diagnostic log: one process-wide logger writing dated files in
// "tlink-log/" beside the host program, the scope traces, the exception trace record and
// the stream helpers. Texts are built as UTF-8 and written as GBK.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <fstream>
#include <ctime>

#include "linebox/core/tlink_codes.h"

namespace LOG {

class CLoggerFile {
public:
    CLoggerFile();
    ~CLoggerFile();
    CLoggerFile(const CLoggerFile&) = delete;
    CLoggerFile& operator=(const CLoggerFile&) = delete;

    bool enabled(int level) const {
        int l = level_.load(std::memory_order_relaxed);
        return l != -1 && level >= l;
    }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

    // Under the lock: day check (rollover), then "YYYY-MM-DD hh:mm:ss tid  tag".
    std::ostream& start_line(int level = 5);
    // " " + tag column of 20 + " " + function + " ".
    std::ostream& put_column(std::ostream& os, const char* tag, const char* function);
    // Ends the line being built: CR LF, written as GBK and flushed (dropped when no file).
    void end_line();

    void set_level(int level) { level_.store(level); }
    int level() const { return level_.load(); }
    void set_keep_days(uint16_t days) { keep_days_ = days; }
    void open(const std::string& relative_path);
    // Non-zero when an open file was closed cleanly; 0 when none was open or closing failed.
    int close();

    // Seam: the folder that relative paths resolve against (default: the host executable's).
    void set_base_dir(const std::string& dir);
    std::string file_path() const;  // the file now open, "" when none

private:
    void reopen();
    void purge();
    int close_locked();

    std::recursive_mutex lock_;
    std::atomic<int> level_{-1};
    uint16_t keep_days_ = 0;
    std::tm opened_at_{};
    std::string folder_, base_name_, extension_;
    std::string base_dir_;
    std::string path_;
    std::ofstream file_;
    std::ostringstream line_;
};

CLoggerFile& logger();

// One whole line under the logger's lock: prefix and column on construction, line end on
// destruction. False (and nothing written, no lock taken) when the level is gated off.
class LogLine {
public:
    LogLine(int level, const char* tag, const char* function);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    explicit operator bool() const { return on_; }
    std::ostream& stream() { return *os_; }

private:
    bool on_;
    std::ostream* os_ = nullptr;
};

// "++" on entry, "--" on exit.
class LogScope {
public:
    LogScope(const char* function, const char* tag, int level = 1);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    std::string function_, tag_;
    bool has_tag_;
    int level_;
};

}  // namespace LOG

#define TLOG(level, tag, function) \
    if (::LOG::LogLine tlog_line_{(level), (tag), (function)}; !tlog_line_) { \
    } else                                                                    \
        tlog_line_.stream()

namespace tlink {

// Appends a record to "tlink-log/<exe-name>.seh" beside the host program.
void log_exception_trace(const char* file, const char* function, int line, const char* message);
// The "exit" record, written at unload when any record exists (callable by tests).
void write_exception_exit();
int exception_record_count();
// Seam for tests: the .seh path (default worked out at load); resets the record count.
void set_exception_trace_path(const std::string& path);
std::string exception_trace_path();

// "lasterr=N:" + the system's text for errno N; nothing when the code has no text.
std::ostream& format_last_error(std::ostream& os, int code);
struct LastError {
    int code;
};
inline std::ostream& operator<<(std::ostream& os, LastError e) { return format_last_error(os, e.code); }
std::ostream& operator<<(std::ostream& os, const HexDump& dump);

// Creates every folder before each separator ('\\' or '/'), never the last component.
// The first form ignores failures; the second stops at the first folder it cannot create.
void create_folders(const std::string& path);
bool create_folders_checked(const std::string& path);
std::string trim(const std::string& s);
std::string strip_extension(const std::string& s);
// "Mmm d yyyy" and "hh:mm:ss" of this build.
std::string build_date();
std::string build_time();

}  // namespace tlink

#define TLINK_TRACE_EXCEPTION(function) ::tlink::log_exception_trace(__FILE__, (function), __LINE__, nullptr)
