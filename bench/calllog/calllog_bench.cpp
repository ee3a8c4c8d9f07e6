// bench_calllog [benchmark flags]: a call log of 100,000 calls over a year: the main window's
// refresh (the whole list into its list view, offscreen), a filtered query, and the store's
// unfiltered read alone.
#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app_settings.hpp"
#include "dialwise_dlg.hpp"
#include "qv/calldb.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

constexpr int kCalls = 100000;

// Members are built top to bottom and destroyed in reverse: the directory first, since dir is read
// from it, and the dialog last, since it is given the settings. The constructor fills and closes
// the database before the dialog is made.
struct Log {
    qvtest::TempDir tmp{"qvcallbench"};
    std::string dir = tmp.path();
    std::optional<dialwise::ProgramSettings> settings;
    std::optional<dialwise::CDialwiseDlg> dlg;

    Log() {
        const std::string db = dir + "/Data.mdb";
        std::string err;
        if (!qv::calldb::CallStore::create(db, false, &err)) throw std::runtime_error(err);
        // Written in one transaction (the store's insert opens a connection per call).
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO CallNote(Type,Tel,Date,Duration,RecordPath) VALUES(?,?,?,?,?)", -1, &st,
                           nullptr);
        char tel[32], date[32], dur[16], path[128];
        unsigned seed = 12345;
        for (int i = 0; i < kCalls; ++i) {
            seed = seed * 1103515245u + 12345u;
            // day runs from 0 to 364 as i grows, while the time of day comes from the seed. Month
            // and day are cut so that the date exists in the calendar: i = 50000 gives day 182,
            // month 1 + 5 = 6 and day 1 + 14, so 2026-06-15. The day wraps at 28 and the month at
            // 31, so rows aren't in strict date order.
            const int day = i * 365 / kCalls, secs = static_cast<int>((seed >> 8) % 86400);
            std::snprintf(tel, sizeof tel, "13%09u", (seed >> 3) % 1000000000u);
            std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:%02d", 1 + day / 31 % 12, 1 + day % 28,
                          secs / 3600, secs / 60 % 60, secs % 60);
            std::snprintf(dur, sizeof dur, "00:%02d:%02d", (seed >> 12) % 60, (seed >> 18) % 60);
            std::snprintf(path, sizeof path, "%s/Records/2026-%02d-%02d/%02d%02d%02d.wav", dir.c_str(),
                          1 + day / 31 % 12, 1 + day % 28, secs / 3600, secs / 60 % 60, secs % 60);
            // The two literals outlive the statement and need no copy; the buffers below are
            // overwritten on the next pass, so SQLite is told to copy them.
            sqlite3_bind_text(st, 1, i % 3 ? "呼入" : "呼出", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, tel, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, date, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, dur, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, path, -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            // A stepped statement must be reset before it can be bound again.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        settings.emplace();
        dlg.emplace(*settings, dialwise::DialwiseEnv{dir + "/", nullptr, nullptr, {}});
        dlg->show();
    }
    ~Log() { dlg.reset(); }
    std::string db() const { return dir + "/Data.mdb"; }
};

// Benchmark functions receive only their State, so main hands them the log through this pointer.
Log* g_log = nullptr;

// A month of calls whose number holds "88".
qv::calldb::CallFilter month_filter() {
    // About 8,500 rows carry a June date (days 155 to 185 of the loop above), before the number
    // filter thins them.
    qv::calldb::CallFilter f;
    f.from_day = "2026-06-01";
    f.to_day = "2026-06-30";
    f.tel_contains = "88";
    return f;
}

void BM_LoadCallList(benchmark::State& state) {
    for (auto _ : state) {
        g_log->dlg->LoadCallList();
        QCoreApplication::processEvents();  // the view lays out and paints what it shows
    }
    state.counters["rows"] = g_log->dlg->list()->topLevelItemCount();
}

void BM_FilteredQuery(benchmark::State& state) {
    // What the query dialog's OK asks of the store: a month, and a part of the number.
    for (auto _ : state) {
        // The store is constructed inside the loop, so its setup is part of the measured time.
        qv::calldb::CallStore store(g_log->db());
        auto f = month_filter();
        auto rows = store.list(&f);
        benchmark::DoNotOptimize(rows);
        // Set inside the loop because rows lives only there; -1 marks a query that returned no
        // result, as opposed to 0 rows.
        state.counters["rows"] = rows ? static_cast<double>(rows->size()) : -1;
    }
}

void BM_StoreListAll(benchmark::State& state) {
    for (auto _ : state) {
        qv::calldb::CallStore store(g_log->db());
        auto rows = store.list();
        benchmark::DoNotOptimize(rows);
    }
}

BENCHMARK(BM_LoadCallList)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FilteredQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreListAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plug-in when constructed; a value set by
    // the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Declared after app, so the dialog is destroyed while the application object still exists.
    Log log;
    g_log = &log;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_log = nullptr;
    return 0;
}
