#include "qv/calldb.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"

namespace qv::calldb {

extern const char* const kSchemaSql;  // schema.sql, compiled in

namespace {

std::mutex g_log_mutex;
std::function<void(const std::string&)> g_log;

void log_line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log)
        g_log(text);
    else
        std::fprintf(stderr, "calldb: %s\n", text.c_str());
}

// Days from 1970-01-01 of a proleptic Gregorian date (exact for every year).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Parsed {
    long long days;
    long long seconds_of_day;
};

std::optional<Parsed> parse_date(std::string_view s) {
    s = trim(s);
    size_t i = 0;
    auto number = [&](size_t min_digits, size_t max_digits, long long& out) {
        size_t start = i;
        out = 0;
        while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') out = out * 10 + (s[i++] - '0');
        return i - start >= min_digits;
    };
    auto expect = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    long long y, mo, d, h = 0, mi = 0, se = 0;
    if (!number(4, 4, y)) return std::nullopt;
    if (i >= s.size() || (s[i] != '-' && s[i] != '/')) return std::nullopt;
    char sep = s[i++];
    if (!number(1, 2, mo) || !expect(sep) || !number(1, 2, d)) return std::nullopt;
    if (i < s.size()) {
        if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
        ++i;
        if (!number(1, 2, h) || !expect(':') || !number(2, 2, mi)) return std::nullopt;
        if (expect(':')) {
            if (!number(2, 2, se)) return std::nullopt;
            if (expect('.')) {
                long long frac;
                if (!number(1, 9, frac)) return std::nullopt;
            }
        }
        if (i != s.size()) return std::nullopt;
    }
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
    if (d > mdays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return std::nullopt;
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    return Parsed{days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)), h * 3600 + mi * 60 + se};
}

std::optional<std::string> value_text(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::optional<std::string>(reinterpret_cast<const char*>(t)) : std::nullopt;
}

void sql_datediff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto interval = value_text(argv[0]);
    auto a = value_text(argv[1]);
    auto b = value_text(argv[2]);
    if (!interval || !a || !b) return sqlite3_result_null(ctx);
    std::string unit = to_lower_ascii(trim(*interval));
    if (unit != "d" && unit != "s") return sqlite3_result_error(ctx, "DATEDIFF: interval must be 'd' or 's'", -1);
    auto pa = parse_date(*a);
    auto pb = parse_date(*b);
    if (!pa || !pb) return sqlite3_result_null(ctx);
    if (unit == "d") return sqlite3_result_int64(ctx, pb->days - pa->days);
    sqlite3_result_int64(ctx, (pb->days - pa->days) * 86400 + pb->seconds_of_day - pa->seconds_of_day);
}

void sql_now(sqlite3_context* ctx, int, sqlite3_value**) {
    std::string t = format_local(wall_now());
    sqlite3_result_text(ctx, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

constexpr int kBusyTimeoutMs = 5000;

// One connection for one operation.
class Conn {
public:
    Conn(const std::string& path, std::string& error, bool create = false, bool* busy = nullptr)
        : error_(error), busy_(busy) {
        if (busy_) *busy_ = false;
        if (!create && !file_exists(path)) {
            fail(path + ": the call-log database is missing");
            return;
        }
        int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            fail(path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open"));
            close();
            return;
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_create_function(db_, "DATEDIFF", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sql_datediff,
                                nullptr, nullptr);
        sqlite3_create_function(db_, "now", 0, SQLITE_UTF8, nullptr, sql_now, nullptr, nullptr);
        path_ = path;
    }
    ~Conn() { close(); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* db() { return db_; }

    bool fail(const std::string& what) {
        error_ = what;
        log_line(what);
        return false;
    }
    bool fail_db(std::string_view doing) {
        if (busy_ && db_) {
            const int rc = sqlite3_extended_errcode(db_) & 0xFF;
            *busy_ = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        }
        return fail(path_ + ": " + std::string(doing) + ": " + (db_ ? sqlite3_errmsg(db_) : "no connection"));
    }

private:
    void close() {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    std::string& error_;
    bool* busy_;
    sqlite3* db_ = nullptr;
    std::string path_;
};

// A prepared command; values are bound, never spliced into the text.
class Stmt {
public:
    Stmt(Conn& c, std::string_view sql) : conn_(c) {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(c.db(), sql.data(), static_cast<int>(sql.size()), &st_, &tail) != SQLITE_OK) {
            c.fail_db("prepare");
            st_ = nullptr;
            return;
        }
        if (!st_) {
            c.fail("empty command");
            return;
        }
        if (tail && !trim(std::string_view(tail, sql.data() + sql.size() - tail)).empty()) {
            sqlite3_finalize(st_);
            st_ = nullptr;
            c.fail("one command at a time");
        }
    }
    ~Stmt() {
        if (st_) sqlite3_finalize(st_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st_ != nullptr; }

    bool bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    bool bind(int i, std::string_view v) {
        return sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK ||
               conn_.fail_db("bind");
    }
    bool bind(int i, long long v) { return sqlite3_bind_int64(st_, i, v) == SQLITE_OK || conn_.fail_db("bind"); }
    bool bind_all(const std::vector<Param>& values) {
        if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(st_))
            return conn_.fail("the command takes " + std::to_string(sqlite3_bind_parameter_count(st_)) +
                              " values, " + std::to_string(values.size()) + " given");
        for (size_t i = 0; i < values.size(); ++i)
            if (!std::visit([&](const auto& v) { return bind(static_cast<int>(i + 1), v); }, values[i])) return false;
        return true;
    }

    // Runs to the end; rows (when it gives any) go to `rows`. False on failure. The command
    // can then be bound and run again.
    bool run(std::vector<CallNote>* rows = nullptr) {
        struct Reset {
            sqlite3_stmt* st;
            ~Reset() { sqlite3_reset(st); }
        } reset{st_};
        for (;;) {
            int rc = sqlite3_step(st_);
            if (rc == SQLITE_DONE) return true;
            if (rc != SQLITE_ROW) return conn_.fail_db("run");
            if (rows) rows->push_back(row());
        }
    }

private:
    CallNote row() {
        CallNote n;
        for (int c = 0; c < sqlite3_column_count(st_); ++c) {
            std::string_view name = sqlite3_column_name(st_, c);
            const unsigned char* t = sqlite3_column_text(st_, c);
            std::string text = t ? reinterpret_cast<const char*>(t) : "";
            if (iequals(name, "Id"))
                n.id = sqlite3_column_int64(st_, c);
            else if (iequals(name, "Type"))
                n.type = std::move(text);
            else if (iequals(name, "Tel"))
                n.tel = std::move(text);
            else if (iequals(name, "Date"))
                n.date = std::move(text);
            else if (iequals(name, "Duration"))
                n.duration = std::move(text);
            else if (iequals(name, "RecordPath"))
                n.record_path = std::move(text);
        }
        return n;
    }

    Conn& conn_;
    sqlite3_stmt* st_ = nullptr;
};

constexpr const char* kOlderThan = "SELECT * FROM [CallNote] WHERE DATEDIFF('d',[Date],now())>=?";

// A plain command without values or rows (transaction control).
bool exec_plain(Conn& c, const char* sql) {
    Stmt s(c, sql);
    return s && s.run();
}

}  // namespace

void set_log(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log = std::move(sink);
}

std::string format_local(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string format_duration(unsigned long seconds) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02lu:%02lu:%02lu", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return buf;
}

std::optional<long long> day_number(std::string_view date_text) {
    auto p = parse_date(date_text);
    return p ? std::optional<long long>(p->days) : std::nullopt;
}

std::optional<long long> second_number(std::string_view date_text) {
    auto p = parse_date(date_text);
    return p ? std::optional<long long>(p->days * 86400 + p->seconds_of_day) : std::nullopt;
}

CallStore::CallStore(std::string db_path) : path_(native_path(db_path)) {}

bool CallStore::create(const std::string& db_path, bool replace, std::string* error) {
    std::string path = native_path(db_path);
    std::string err;
    auto failed = [&](std::string why) {
        if (error) *error = why;
        log_line(why);
        return false;
    };
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !replace) return failed(path + ": already exists");
    std::string dir = dir_name(path);
    std::string tmp = path_join(dir.empty() ? "." : dir, "." + base_name(path) + ".XXXXXX");
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return failed(tmp + ": cannot create a temporary file");
    ::fchmod(fd, 0644);
    ::close(fd);
    bool ok = false;
    {
        Conn c(tmp, err, true);
        if (c) {
            char* msg = nullptr;
            if (sqlite3_exec(c.db(), kSchemaSql, nullptr, nullptr, &msg) == SQLITE_OK) {
                ok = true;
            } else {
                err = tmp + ": schema: " + (msg ? msg : "failed");
            }
            sqlite3_free(msg);
        }
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = path + ": cannot be replaced";
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return failed(err);
    }
    return true;
}

std::optional<long long> CallStore::insert(std::string_view tel, std::string_view type, std::string_view date) {
    error_.clear();
    Conn c(path_, error_, false, &busy_);
    if (!c) return std::nullopt;
    Stmt s(c, "INSERT INTO [CallNote] ([Tel], [Type], [Date]) VALUES (?, ?, ?)");
    if (!s || !s.bind(1, tel) || !s.bind(2, type) || !s.bind(3, date) || !s.run()) return std::nullopt;
    return sqlite3_last_insert_rowid(c.db());
}

bool CallStore::update(long long id, std::string_view duration, std::string_view record_path) {
    error_.clear();
    Conn c(path_, error_, false, &busy_);
    if (!c) return false;
    Stmt s(c, "UPDATE [CallNote] SET [Duration]=?, [RecordPath]=? WHERE [Id]=?");
    if (!s || !s.bind(1, duration) || !s.bind(2, record_path) || !s.bind(3, id) || !s.run()) return false;
    if (sqlite3_changes(c.db()) == 0) return c.fail(path_ + ": no call with Id " + std::to_string(id));
    return true;
}

bool CallStore::update_newest(std::string_view tel, std::string_view duration, std::string_view record_path) {
    error_.clear();
    Conn c(path_, error_, false, &busy_);
    if (!c) return false;
    Stmt s(c,
           "UPDATE [CallNote] SET [Duration]=?, [RecordPath]=? "
           "WHERE [Id]=(SELECT MAX([Id]) FROM [CallNote] WHERE [Tel]=?)");
    if (!s || !s.bind(1, duration) || !s.bind(2, record_path) || !s.bind(3, tel) || !s.run()) return false;
    if (sqlite3_changes(c.db()) == 0) return c.fail(path_ + ": no call of that number");
    return true;
}

std::optional<std::vector<CallNote>> CallStore::select(std::string_view sql, const std::vector<Param>& values) {
    error_.clear();
    Conn c(path_, error_, false, &busy_);
    if (!c) return std::nullopt;
    Stmt s(c, sql);
    std::vector<CallNote> rows;
    if (!s || !s.bind_all(values) || !s.run(&rows)) return std::nullopt;
    return rows;
}

int CallStore::execute(std::string_view sql, const std::vector<Param>& values) {
    error_.clear();
    Conn c(path_, error_, false, &busy_);
    if (!c) return -1;
    Stmt s(c, sql);
    if (!s || !s.bind_all(values) || !s.run()) return -1;
    return sqlite3_changes(c.db());
}

std::optional<std::vector<CallNote>> CallStore::list(const CallFilter* filter) {
    std::string sql = "SELECT * FROM [CallNote]";
    std::vector<Param> values;
    if (filter) {
        std::vector<std::string> conds;
        if (filter->from_day) {
            conds.push_back("DATEDIFF('d',[Date],?)<=0");
            values.push_back(*filter->from_day);
        }
        if (filter->to_day) {
            conds.push_back("DATEDIFF('d',[Date],?)>=0");
            values.push_back(*filter->to_day);
        }
        if (!filter->tel_contains.empty()) {
            conds.push_back("[Tel] LIKE ?");
            values.push_back("%" + filter->tel_contains + "%");
        }
        if (filter->type) {
            conds.push_back("[Type]=?");
            values.push_back(*filter->type);
        }
        for (size_t i = 0; i < conds.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
    }
    return select(sql, values);
}

std::optional<std::vector<CallNote>> CallStore::older_than(int days) {
    return select(kOlderThan, {static_cast<long long>(days)});
}

std::optional<std::vector<CallNote>> CallStore::purge_rows(int days) {
    error_.clear();
    if (days < 1) return std::vector<CallNote>{};
    Conn c(path_, error_);
    if (!c) return std::nullopt;
    // IMMEDIATE: the write lock from the first read on, so no other writer slips in between.
    if (!exec_plain(c, "BEGIN IMMEDIATE")) return std::nullopt;
    std::vector<CallNote> rows;
    bool ok = false;
    {
        Stmt pick(c, kOlderThan);
        Stmt del(c, "DELETE FROM [CallNote] WHERE [Id]=?");
        ok = pick && del && pick.bind(1, static_cast<long long>(days)) && pick.run(&rows);
        for (size_t i = 0; ok && i < rows.size(); ++i) ok = del.bind(1, rows[i].id) && del.run();
    }
    if (ok && exec_plain(c, "COMMIT")) return rows;
    std::string why = error_;
    sqlite3_exec(c.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    error_ = why;
    return std::nullopt;
}

int CallStore::purge(int days) {
    auto rows = purge_rows(days);
    return rows ? static_cast<int>(rows->size()) : -1;
}

bool CallStore::remove(long long id) {
    error_.clear();
    Conn c(path_, error_, false, &busy_);
    if (!c) return false;
    Stmt s(c, "DELETE FROM [CallNote] WHERE [Id]=?");
    return s && s.bind(1, id) && s.run();
}

}  // namespace qv::calldb
