#pragma once
// The call-log store: table CallNote of Data.mdb (an SQLite database under its old name),
// shared by the plug-in, which writes the rows, and the call-log program, which lists,
// purges and deletes them. Every operation opens its own connection and closes it again,
// so threads and the two processes share nothing but the file; a busy timeout lets a
// writer wait for the other's lock. The store never creates the file: a missing Data.mdb
// is an error given back to the caller and written to the log.
//
// Every connection has the two Access functions that the call-log program's commands use:
//   DATEDIFF(interval, a, b)  'd': calendar days from a's date to b's date (the time of day
//                             plays no part); 's': seconds from a to b. A text that is no
//                             date gives NULL, so a damaged row matches no condition.
//   now()                     the local date and time "YYYY-MM-DD hh:mm:ss" (qv::wall_now()).
// SQL text is always the program's own; every value goes in as a bound parameter.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::calldb {

inline constexpr const char* kFileName = "Data.mdb";
inline constexpr const char* kIncoming = "呼入";
inline constexpr const char* kOutgoing = "呼出";

struct CallNote {
    long long id = 0;
    std::string type;
    std::string tel;
    std::string date;
    std::string duration;     // "" when the call was not answered
    std::string record_path;  // "" when there is no recording
};

// The query dialog's conditions; every field that is set adds one condition.
// A bound value: text, or a whole number (compare numbers with numbers: DATEDIFF(...)>=?
// needs the age as a number, since SQLite orders every number before every text).
using Param = std::variant<std::string, long long>;

struct CallFilter {
    std::optional<std::string> from_day;  // "YYYY-MM-DD": the call's day is on or after it
    std::optional<std::string> to_day;    // the call's day is on or before it
    std::string tel_contains;             // Tel contains this text ("" adds nothing)
    std::optional<std::string> type;      // Type equals this text exactly
};

// Where the store's failures are written (default: standard error). Thread-safe.
void set_log(std::function<void(const std::string&)> sink);

// "YYYY-MM-DD hh:mm:ss" of a local time (the Date column's form).
std::string format_local(std::chrono::system_clock::time_point t);
// "hh:mm:ss" of a call length in seconds (the Duration column's form).
std::string format_duration(unsigned long seconds);
// Days since 1970-01-01 of the date part, and seconds since then of the whole date-time, of
// "YYYY-MM-DD[ hh:mm[:ss]]" ('/' also separates the date); nullopt for anything else.
std::optional<long long> day_number(std::string_view date_text);
std::optional<long long> second_number(std::string_view date_text);

class CallStore {
public:
    explicit CallStore(std::string db_path);
    const std::string& path() const { return path_; }

    // Creates a new, empty Data.mdb with the table (the installer's step; the programs never
    // do this). Refuses to replace an existing file unless asked; written through a
    // temporary file, so a failure leaves no half-made database.
    static bool create(const std::string& db_path, bool replace, std::string* error = nullptr);

    // A new row (Tel, Type, Date in that order); its Id, or nullopt.
    std::optional<long long> insert(std::string_view tel, std::string_view type, std::string_view date);
    // Finishes one row by Id; false when it failed or no row has that Id.
    bool update(long long id, std::string_view duration, std::string_view record_path);
    // Finishes the newest row (greatest Id) of the number; false when it failed or there is none.
    bool update_newest(std::string_view tel, std::string_view duration, std::string_view record_path);
    // The rows in the database's order, optionally narrowed; nullopt when the store failed.
    std::optional<std::vector<CallNote>> list(const CallFilter* filter = nullptr);
    // The rows at least `days` calendar days old.
    std::optional<std::vector<CallNote>> older_than(int days);
    // Removes the rows at least `days` calendar days old and gives back the rows removed, so
    // that the caller can remove their recordings: the rows are chosen and deleted by Id in one
    // transaction, so a row that ages past the limit meanwhile is never taken without its file
    // or the other way round. An age below 1 removes nothing (a 0 in the settings file would
    // otherwise take every call). nullopt when the store failed, and then nothing is removed.
    std::optional<std::vector<CallNote>> purge_rows(int days);
    // The same, giving the count of removed rows, or -1.
    int purge(int days);
    // Deletes one row by Id; false when the command failed (a missing Id is no failure).
    bool remove(long long id);

    // One of the program's own commands with bound values: the rows it selects (every column
    // read as text, NULL as ""), or, for a command without rows, the count of changed rows.
    std::optional<std::vector<CallNote>> select(std::string_view sql, const std::vector<Param>& values);
    int execute(std::string_view sql, const std::vector<Param>& values);

    // The reason of the last failure on this object ("" after success).
    const std::string& error() const { return error_; }
    // The last failure was another connection holding the database longer than the busy
    // wait: the same operation may succeed later.
    bool busy() const { return busy_; }

private:
    std::string path_;
    std::string error_;
    bool busy_ = false;
};

}  // namespace qv::calldb
