/*
 * Writes the diagnostic log and, apart from it, the exception records. A LogLine checks the level,
 * takes the logger's lock, has the prefix built in a shared buffer, and on destruction sends the
 * finished line to the file and unlocks. The first line of a new day moves the log to a new dated
 * file and may delete old ones. Exception records bypass the logger: each opens the .seh file,
 * appends and closes it, so failures inside the logger can be recorded too. Folder, text and
 * hex-dump helpers serve both sides.
 */
#include "linebox/core/logger_file.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <locale>
#include <vector>

#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"

namespace {

std::tm local_now() {
    std::time_t t = std::chrono::system_clock::to_time_t(qv::wall_now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string date_time_text(const std::tm& tm) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Line ends inside a built text become CR LF, as a text-mode stream writes them.
std::string crlf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size(); ++i) {
        // A line end that already has its CR is left alone: "a\nb\r\n" becomes "a\r\nb\r\n".
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

// The user's default locale for the log stream only, with classic number formatting
// (no digit grouping in thread ids). A broken LANG falls back to the classic locale.
std::locale log_locale() {
    try {
        return std::locale(std::locale(""), std::locale::classic(), std::locale::numeric);
    } catch (...) {
        return std::locale::classic();
    }
}

const char* level_tag(int level) {
    switch (level) {
        case -1: return "";
        case 2: return " p ";
        case 3: return " w ";
        case 4: return " e ";
        case 5: return " f ";
        default: return " . ";
    }
}

// As wide as the column put_column writes for a blank tag, so the opened and closed lines align
// with the others.
const std::string kBlankColumn = " " + std::string(20, ' ') + " ";

}  // namespace

namespace LOG {

namespace {
// Lines written while the library unloads, after the logger has gone, are dropped.
std::atomic<bool> g_logger_alive{false};
}  // namespace

CLoggerFile::CLoggerFile() {
    line_.imbue(log_locale());
    // Until this is set, LogLine drops its lines without creating the logger. The flag has no
    // destructor to run, so it can still be read after the logger is gone.
    g_logger_alive = true;
}

CLoggerFile::~CLoggerFile() {
    g_logger_alive = false;
    try {
        close();  // "logger closed" at unload
    } catch (...) {
    }
}

CLoggerFile& logger() {
    (void)qv::clock();  // outlives the logger, which writes its last line at unload
    static CLoggerFile instance;
    return instance;
}

void CLoggerFile::set_base_dir(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    base_dir_ = dir;
}

std::string CLoggerFile::file_path() const {
    // The lock is not mutable, so this const reader needs a cast to take it.
    auto& self = const_cast<CLoggerFile&>(*this);
    std::lock_guard<std::recursive_mutex> g(self.lock_);
    return file_.is_open() ? path_ : std::string();
}

std::ostream& CLoggerFile::start_line(int level) {
    // This guard ends on return while the caller goes on writing to the shared buffer, so the
    // caller must hold the lock itself until end_line(), as LogLine does.
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::tm now = local_now();
    // A zeroed opened_at_ has day 0, which no real date matches, so the first line also gets here.
    // The switch must come before the buffer is emptied, because reopen() builds its own "logger
    // opened" line in the same buffer.
    if (now.tm_mday != opened_at_.tm_mday) reopen();
    line_.str(std::string());
    line_.clear();
    line_ << std::left << std::setfill(' ');
    line_ << date_time_text(now) << ' ' << std::setw(4) << static_cast<long>(gettid()) << level_tag(level);
    return line_;
}

std::ostream& CLoggerFile::put_column(std::ostream& os, const char* tag, const char* function) {
    const char* t = (tag == nullptr || *tag == '\0' || *tag == ' ') ? " " : tag;
    // The width applies to the tag alone and only pads: a tag longer than 20 characters is written
    // whole and shifts the rest of the line.
    os << ' ' << std::left << std::setfill(' ') << std::setw(20) << t << ' ' << (function ? function : "") << ' ';
    return os;
}

void CLoggerFile::end_line() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    line_ << '\n';
    if (file_.is_open()) {
        std::string bytes = qv::utf8_to_gbk(crlf(line_.str()));
        file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing at each line hands it to the system, so it is not lost if the host process dies
        // later.
        file_.flush();
    }
    line_.str(std::string());
    line_.clear();
}

void CLoggerFile::open(const std::string& relative_path) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    try {
        close_locked();
        std::string base = base_dir_.empty() ? qv::exe_dir() : base_dir_;
        std::string full = qv::native_path(qv::path_join(base, qv::native_path(relative_path)));
        // With logging off, the previous file is closed but the new name is not kept, so the level
        // has to be set before open() for a file to appear.
        if (level_.load() == -1) return;
        opened_at_ = std::tm{};
        full = tlink::trim(full);
        auto slash = full.find_last_of('/');
        std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
        folder_ = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
        // The last dot splits the name: "a.b.log" gives base "a.b" and extension "log". A name
        // such as ".log" leaves the base empty, and reopen() then opens nothing.
        auto dot = name.find_last_of('.');
        base_name_ = tlink::trim(dot == std::string::npos ? name : name.substr(0, dot));
        extension_ = tlink::trim(dot == std::string::npos ? std::string() : name.substr(dot + 1));
        folder_ = tlink::trim(folder_);
        // folder_ keeps its trailing slash, and create_folders makes what stands before each
        // slash, so the innermost folder is created too.
        if (!folder_.empty()) tlink::create_folders(folder_);
        reopen();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("LOG::CLoggerFile::open");
        throw;
    }
}

void CLoggerFile::reopen() {
    try {
        if (level_.load() == -1 || base_name_.empty()) return;
        close_locked();
        // Runs before the new file exists, so the purge never considers it; 0 days turns purging
        // off.
        if (keep_days_ != 0) purge();
        // Must be set before start_line() below, whose day check would otherwise call reopen()
        // again without end. It also stays set when the file cannot be opened, so lines are then
        // dropped until the day changes.
        opened_at_ = local_now();
        char stamp[96];
        std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", opened_at_.tm_year + 1900,
                      opened_at_.tm_mon + 1, opened_at_.tm_mday, opened_at_.tm_hour, opened_at_.tm_min,
                      opened_at_.tm_sec);
        path_ = folder_ + base_name_ + stamp + (extension_.empty() ? std::string() : "." + extension_);
        file_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
        if (file_.is_open()) {
            std::ostream& os = start_line(0);
            os << kBlankColumn << "logger opened"
               << " ,module built on " << tlink::build_date() << " at " << tlink::build_time();
            end_line();
        }
    } catch (...) {
        TLINK_TRACE_EXCEPTION("LOG::CLoggerFile::open");
        throw;
    }
}

void CLoggerFile::purge() {
    std::string dir = folder_.empty() ? std::string(".") : folder_;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        // Matches by the .log ending alone, whatever the base name, so other logs in this folder
        // are subject to the purge as well. Names are collected first so that nothing is deleted
        // while the folder is being read.
        if (fnmatch("*.log", e->d_name, 0) == 0) files.push_back(e->d_name);
    }
    closedir(d);
    if (files.empty()) return;
    std::time_t cut_t = std::chrono::system_clock::to_time_t(qv::wall_now()) - std::time_t(keep_days_) * 24 * 3600;
    std::tm cut{};
    localtime_r(&cut_t, &cut);
    // Packs a date into one number that sorts by time: year 100, month 11, day 31 gives 1001131,
    // below 1010001 for the day after.
    auto key = [](const std::tm& t) { return (t.tm_year * 100 + t.tm_mon) * 100 + t.tm_mday; };
    for (const auto& f : files) {
        std::string p = qv::path_join(dir, f);
        struct stat st{};
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Local dates on both sides, so the cut-off does not move by a day near midnight.
        std::tm mt{};
        localtime_r(&st.st_mtime, &mt);
        // The cut-off day itself is deleted: with keep_days_ at 1, yesterday's files go and only
        // today's stay.
        if (key(mt) <= key(cut)) ::unlink(p.c_str());
    }
}

int CLoggerFile::close_locked() {
    if (!file_.is_open()) return 0;
    // Written straight to the file, without date or thread id, so closing neither touches the line
    // buffer nor triggers the day check.
    std::string bytes = crlf(kBlankColumn + "logger closed\n");
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file_.close();
    return file_.fail() ? 0 : 1;
}

int CLoggerFile::close() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    int r = close_locked();
    // The result is taken first; clearing then keeps a failed close from marking the stream as bad
    // for later use.
    file_.clear();
    return r;
}

LogLine::LogLine(int level, const char* tag, const char* function)
    : on_(g_logger_alive.load() && logger().enabled(level)) {
    if (!on_) return;
    // Held until the destructor, so other threads cannot mix their text into this line. The lock
    // is re-entrant, so the same thread may take it again meanwhile.
    logger().lock();
    os_ = &logger().start_line(level);
    logger().put_column(*os_, tag, function);
}

LogLine::~LogLine() {
    // The choice made at construction decides, not the present level, so a level change in between
    // cannot unbalance lock and unlock.
    if (!on_) return;
    try {
        logger().end_line();
    } catch (...) {
    }
    logger().unlock();
}

LogScope::LogScope(const char* function, const char* tag, int level)
    : function_(function ? function : ""), tag_(tag ? tag : ""), has_tag_(tag != nullptr), level_(level) {
    // The LogLine lives only for this statement, so the lock is not held while the traced scope
    // runs. The texts are copied into members because the exit line needs them later.
    if (LogLine l{level_, has_tag_ ? tag_.c_str() : nullptr, function_.c_str()}; l) l.stream() << "++";
}

LogScope::~LogScope() {
    try {
        if (LogLine l{level_, has_tag_ ? tag_.c_str() : nullptr, function_.c_str()}; l) l.stream() << "--";
    } catch (...) {
    }
}

}  // namespace LOG

namespace tlink {
namespace {

std::string default_seh_path() {
    std::string exe = qv::exe_path();
    std::string name = strip_extension(qv::base_name(exe));
    return qv::path_join(qv::path_join(qv::exe_dir(), "tlink-log"), name + ".seh");
}

struct SehState {
    std::mutex m;
    std::string path = default_seh_path();
    std::atomic<int> count{0};
    ~SehState() {
        try {
            // This calls seh() again during destruction, which works because the members live
            // until the destructor body ends.
            write_exception_exit();
        } catch (...) {
        }
    }
};

SehState& seh() {
    // The clock is made first so that it is destroyed after the state whose destructor
    // writes the exit record with the time.
    (void)qv::clock();
    static SehState s;
    return s;
}


void append_seh(const std::string& text) {
    std::string path;
    {
        // Only the path is read under the lock; it is released before the file work. The mutex is
        // not re-entrant, so code holding it must not call exception_trace_path().
        std::lock_guard<std::mutex> g(seh().m);
        path = seh().path;
    }
    std::FILE* f = std::fopen(path.c_str(), "ab");
    // Append mode creates a missing file but not a missing folder; a record that cannot be written
    // is dropped.
    if (!f) return;
    std::string bytes = qv::utf8_to_gbk(crlf(text));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

void log_exception_trace(const char* file, const char* function, int line, const char* message) {
    std::tm now = local_now();
    // Only the first record creates the folders. The count rises even if the write then fails.
    if (seh().count.fetch_add(1) == 0) create_folders_checked(exception_trace_path());
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << '\n' << date_time_text(now) << "   except at:\n"
       << "    file: " << (file ? file : "") << '\n'
       << "    line: " << line << '\n'
       << "    func: " << (function ? function : "");
    if (message) os << "\n    msg : " << message;
    os << "\n    build on " << build_date() << ' ' << build_time() << '\n';
    append_seh(os.str());
}

void write_exception_exit() {
    // A run without exceptions leaves no exit record, and so no file.
    if (seh().count.load() <= 0) return;
    append_seh("\n" + date_time_text(local_now()) + "   exit\n");
}

int exception_record_count() { return seh().count.load(); }

void set_exception_trace_path(const std::string& path) {
    std::lock_guard<std::mutex> g(seh().m);
    seh().path = path;
    // Back at zero, the next record creates the folders of the new path, and no exit record is
    // written before there is one.
    seh().count = 0;
}

std::string exception_trace_path() {
    std::lock_guard<std::mutex> g(seh().m);
    return seh().path;
}

std::ostream& format_last_error(std::ostream& os, int code) {
    // Gives null for a number the system does not know, and the stream is then left as it was.
    // Code 2 gives "lasterr=2:No such file or directory".
    const char* text = strerrordesc_np(code);
    if (text) os << "lasterr=" << code << ':' << text;
    return os;
}

std::ostream& operator<<(std::ostream& os, const HexDump& d) {
    try {
        if (!d.bytes || d.count <= 0) return os;
        static const char* hex = "0123456789ABCDEF";
        auto put_byte = [&](int i, bool first) {
            // Separators go before a byte, comma first, so none trails: 1F and A0 with flags 0x03
            // give "1F, A0".
            if (!first) {
                if (d.flags & 0x02) os << ',';
                if (d.flags & 0x01) os << ' ';
            }
            if (d.flags & 0x04) os << "0x";
            os << hex[d.bytes[i] >> 4] << hex[d.bytes[i] & 0x0F];
        };
        auto put_chars = [&](int from, int to) {
            os << "   ";
            for (int i = from; i < to; ++i) {
                unsigned char c = d.bytes[i];
                os << (c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
            }
        };
        // Without a usable line length the bytes form a single run, with no offset, indent or line
        // end.
        if (d.per_line <= 1) {
            for (int i = 0; i < d.count; ++i) put_byte(i, i == 0);
            if (d.flags & 0x10) put_chars(0, d.count);
            return os;
        }
        // The width one byte takes with its prefix and separators, needed to pad a short last
        // line.
        const int byte_width = 2 + ((d.flags & 0x04) ? 2 : 0);
        const int sep_width = ((d.flags & 0x01) ? 1 : 0) + ((d.flags & 0x02) ? 1 : 0);
        for (int start = 0, line = 0; start < d.count; start += d.per_line, ++line) {
            int end = std::min(d.count, start + d.per_line);
            if (d.flags & 0x08) {
                char off[16];
                std::snprintf(off, sizeof off, "%08X   ", start);
                os << off;
            } else if (d.flags & 0x20) {
                os << "    ";
            }
            // put_byte leaves out the separator before the first byte of a line, so the comma
            // joining it to the line above is written here. The first line gets a space to keep
            // the columns level.
            if (d.flags & 0x02) os << (line == 0 ? ' ' : ',');
            for (int i = start; i < end; ++i) put_byte(i, i == start);
            if (d.flags & 0x10) {
                int missing = d.per_line - (end - start);
                // Keeps the character column aligned: 10 bytes on a 16-byte line with flags 0x15
                // leave 6 missing, each 4 + 1 wide, so 30 spaces.
                os << std::string(static_cast<size_t>(missing * (byte_width + sep_width)), ' ');
                put_chars(start, end);
            }
            os << '\n';
        }
    } catch (...) {
    }
    return os;
}

namespace {

bool make_one(const std::string& dir) {
    struct stat st{};
    // An existing path counts as success only if it is a folder.
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // EEXIST covers another thread or process creating the folder after the check above.
    return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

bool create_folders_impl(const std::string& path, bool stop_at_failure) {
    std::string p = qv::native_path(path);
    // "/opt/a/b.log" tries "/opt" and "/opt/a"; the empty part before the leading slash is skipped
    // and "b.log" is never made. A path ending in a slash has all its folders created.
    for (size_t pos = p.find('/'); pos != std::string::npos; pos = p.find('/', pos + 1)) {
        std::string part = p.substr(0, pos);
        if (part.empty()) continue;
        if (!make_one(part) && stop_at_failure) return false;
    }
    return true;
}

}  // namespace

void create_folders(const std::string& path) { create_folders_impl(path, false); }
bool create_folders_checked(const std::string& path) { return create_folders_impl(path, true); }

std::string trim(const std::string& s) {
    const char* ws = " \r\n\t";
    auto b = s.find_first_not_of(ws);
    // Empty or all-blank text ends here; below, both positions are valid.
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string strip_extension(const std::string& s) {
    // Looks for the last dot anywhere, so pass a bare file name: "dir.d/file" would be cut to
    // "dir".
    auto dot = s.find_last_of('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

std::string build_date() {
    // Fixed when this source file is compiled, so rebuilding only other files does not change it.
    std::string d = __DATE__;  // "Mmm dd yyyy", the day space-padded
    std::string out;
    for (char c : d)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
}

std::string build_time() { return __TIME__; }

}  // namespace tlink

namespace {
// Built at load in this order, so that unloading closes the logger first and appends the exit
// record last.
[[maybe_unused]] const bool kLoggingReady = (tlink::exception_trace_path(), LOG::logger(), true);
}  // namespace
