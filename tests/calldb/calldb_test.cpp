#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "qv/calldb.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qvtest/fixed_clock.hpp"

using namespace qv::calldb;

namespace {

using qvtest::FixedClock;

struct StoreTest : ::testing::Test {
    TempDir dir;
    std::string db = dir.file("Data.mdb");
    std::vector<std::string> logged;
    void SetUp() override {
        set_log([this](const std::string& s) { logged.push_back(s); });
        std::string err;
        ASSERT_TRUE(CallStore::create(db, false, &err)) << err;
    }
    void TearDown() override {
        set_log(nullptr);
        qv::set_clock(nullptr);
    }
};

}  // namespace

TEST_F(StoreTest, InsertUpdateAndReadBackAsText) {
    CallStore store(db);
    auto a = store.insert("13512345678", kIncoming, "2026-12-30 09:15:00");
    auto b = store.insert("0755'8888", kOutgoing, "2026-12-30 10:00:00");  // quote kept literally
    auto c = store.insert("13512345678", kIncoming, "2026-12-30 11:00:00");
    ASSERT_TRUE(a && b && c) << store.error();
    EXPECT_LT(*a, *b);
    EXPECT_LT(*b, *c);

    ASSERT_TRUE(store.update(*a, "00:01:05", "/rec/2026-12-30/091500.wav"));
    ASSERT_TRUE(store.update_newest("13512345678", "00:00:07", ""));  // finishes c, the newest of the number
    EXPECT_FALSE(store.update(999, "x", "y"));
    EXPECT_FALSE(store.update_newest("000", "x", "y"));

    auto rows = store.list();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    const CallNote& r0 = (*rows)[0];
    EXPECT_EQ(r0.id, *a);
    EXPECT_EQ(r0.type, "呼入");
    EXPECT_EQ(r0.tel, "13512345678");
    EXPECT_EQ(r0.date, "2026-12-30 09:15:00");
    EXPECT_EQ(r0.duration, "00:01:05");
    EXPECT_EQ(r0.record_path, "/rec/2026-12-30/091500.wav");
    EXPECT_EQ((*rows)[1].tel, "0755'8888");
    EXPECT_EQ((*rows)[1].duration, "");  // NULL reads as ""
    EXPECT_EQ((*rows)[1].record_path, "");
    EXPECT_EQ((*rows)[2].duration, "00:00:07");

    // An Id is never reused after a delete.
    ASSERT_TRUE(store.remove(*c));
    auto d = store.insert("1", kIncoming, "2026-12-30 12:00:00");
    ASSERT_TRUE(d);
    EXPECT_GT(*d, *c);
}

TEST_F(StoreTest, FilterValuesAreParameters) {
    CallStore store(db);
    struct {
        const char* tel;
        const char* type;
        const char* date;
    } rows[] = {{"13512345678", "呼入", "2026-12-01 00:00:00"},
                {"021135", "呼出", "2026-12-01 23:59:59"},
                {"999", "呼入", "2026-12-02 08:00:00"},
                {"x' OR '1'='1", "呼入", "2026-12-03 08:00:00"}};
    for (auto& r : rows) ASSERT_TRUE(store.insert(r.tel, r.type, r.date));

    struct {
        CallFilter f;
        std::vector<std::string> tels;
    } cases[] = {
        {{"2026-12-01", "2026-12-01", "", std::nullopt}, {"13512345678", "021135"}},  // same day: calendar days
        {{"2026-12-02", std::nullopt, "", std::nullopt}, {"999", "x' OR '1'='1"}},
        {{std::nullopt, std::nullopt, "135", std::nullopt}, {"13512345678", "021135"}},
        {{std::nullopt, std::nullopt, "", "呼出"}, {"021135"}},
        {{std::nullopt, std::nullopt, "' OR '1'='1", std::nullopt}, {"x' OR '1'='1"}},
        {{std::nullopt, std::nullopt, "", "呼入' OR 1=1 --"}, {}},
    };
    for (auto& c : cases) {
        auto got = store.list(&c.f);
        ASSERT_TRUE(got) << store.error();
        std::vector<std::string> tels;
        for (auto& r : *got) tels.push_back(r.tel);
        EXPECT_EQ(tels, c.tels);
    }
}

TEST_F(StoreTest, DatediffCountsCalendarDays) {
    // now() at 00:30: a row from yesterday 23:59 is one day old although only 31 minutes passed.
    FixedClock clock(2026, 12, 31, 0, 30, 0);
    qv::set_clock(&clock);
    CallStore store(db);
    struct {
        const char* date;
        long long days;
    } cases[] = {
        {"2026-12-01 01:30:00", 30},  // 29 days 23 hours ago
        {"2026-12-01 23:30:00", 30},  // 29 days 1 hour ago, still 30 calendar days
        {"2026-12-02 00:00:00", 29},
        {"2026-12-30 23:59:00", 1},
        {"2026-12-31 00:00:00", 0},
        {"2024-02-29 12:00:00", 1036},  // leap day
        {"2026-12-31", 0},              // date without a time
    };
    for (auto& c : cases) ASSERT_TRUE(store.insert(c.date, kIncoming, c.date));
    ASSERT_TRUE(store.insert("bad", kIncoming, "yesterday"));  // never purged, no error
    ASSERT_TRUE(store.insert("bad2", kIncoming, "2026-02-30 10:00:00"));

    for (auto& c : cases) {
        auto got = store.select("SELECT * FROM [CallNote] WHERE [Tel]=? AND DATEDIFF('d',[Date],now())=?",
                                {std::string(c.date), c.days});
        ASSERT_TRUE(got) << store.error();
        EXPECT_EQ(got->size(), 1u) << c.date << " should be " << c.days << " days old";
    }
    auto secs = store.select("SELECT * FROM [CallNote] WHERE DATEDIFF('s',[Date],now())=?", {1860LL});
    ASSERT_TRUE(secs);
    ASSERT_EQ(secs->size(), 1u);
    EXPECT_EQ((*secs)[0].date, "2026-12-30 23:59:00");
    auto now_rows = store.select("SELECT now() AS [Date]", {});
    ASSERT_TRUE(now_rows);
    EXPECT_EQ((*now_rows)[0].date, "2026-12-31 00:30:00");

    // The call-log program's purge: 30 days and older go, the rest and damaged rows stay.
    auto old = store.older_than(30);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->size(), 3u);  // two from 12-01 and the leap day
    EXPECT_EQ(store.purge(30), 3);
    auto left = store.list();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 6u);
    EXPECT_EQ(store.select("SELECT * FROM [CallNote] WHERE DATEDIFF('w',[Date],now())>0", {}), std::nullopt);
}

TEST_F(StoreTest, PurgeGivesBackTheRowsItRemovedAndNeedsAnAgeOfOneDayOrMore) {
    FixedClock clock(2026, 12, 31, 10, 0, 0);
    qv::set_clock(&clock);
    CallStore store(db);
    auto old_a = store.insert("1", kIncoming, "2026-11-30 08:00:00");
    auto young = store.insert("2", kIncoming, "2026-12-31 09:00:00");
    auto old_b = store.insert("3", kOutgoing, "2026-12-01 23:59:59");
    ASSERT_TRUE(old_a && young && old_b);
    ASSERT_TRUE(store.update(*old_a, "00:00:05", "/r/a.wav"));

    // An age below one day removes nothing, whatever the rows' dates.
    for (int days : {0, -1, -30}) {
        auto none = store.purge_rows(days);
        ASSERT_TRUE(none) << days;
        EXPECT_TRUE(none->empty()) << days;
        EXPECT_EQ(store.purge(days), 0) << days;
    }
    EXPECT_EQ(store.list()->size(), 3u);

    auto gone = store.purge_rows(30);
    ASSERT_TRUE(gone) << store.error();
    ASSERT_EQ(gone->size(), 2u);
    EXPECT_EQ((*gone)[0].id, *old_a);
    EXPECT_EQ((*gone)[0].record_path, "/r/a.wav");
    EXPECT_EQ((*gone)[1].id, *old_b);
    auto left = store.list();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].id, *young);

    // A failing delete takes back the whole purge: every row stays.
    ASSERT_TRUE(store.insert("4", kIncoming, "2026-10-01 08:00:00"));
    ASSERT_TRUE(store.insert("5", kIncoming, "2026-10-02 08:00:00"));
    ASSERT_EQ(store.execute("CREATE TRIGGER keep5 BEFORE DELETE ON CallNote WHEN old.Tel='5' "
                            "BEGIN SELECT RAISE(ABORT, 'kept'); END",
                            {}),
              0);
    EXPECT_FALSE(store.purge_rows(30));
    EXPECT_NE(store.error().find("kept"), std::string::npos);
    EXPECT_EQ(store.list()->size(), 3u);
}

TEST_F(StoreTest, MissingOrDamagedFileIsRefusedAndNeverCreated) {
    std::string missing = dir.file("nothere/Data.mdb");
    std::string missing2 = dir.file("Data2.mdb");
    for (const std::string& path : {missing, missing2}) {
        CallStore store(path);
        logged.clear();
        EXPECT_FALSE(store.insert("1", kIncoming, "2026-12-30 10:00:00"));
        EXPECT_FALSE(store.list());
        EXPECT_FALSE(store.update(1, "", ""));
        EXPECT_EQ(store.purge(30), -1);
        EXPECT_FALSE(store.error().empty());
        EXPECT_FALSE(store.busy());  // no use trying again
        EXPECT_FALSE(qv::file_exists(path));
        ASSERT_FALSE(logged.empty());
        EXPECT_NE(logged[0].find(path), std::string::npos);
    }
    // Not an SQLite file (an old Access file, say) and a file without the table: errors, no changes.
    std::string junk = dir.file("junk.mdb");
    ASSERT_TRUE(qv::write_file_atomic(junk, std::string(4096, '\x01')));
    EXPECT_FALSE(CallStore(junk).insert("1", kIncoming, "x"));
    EXPECT_EQ(qv::read_file(junk).value(), std::string(4096, '\x01'));
    // create() never replaces an existing file unless asked.
    std::string err;
    EXPECT_FALSE(CallStore::create(db, false, &err));
    EXPECT_NE(err.find("exists"), std::string::npos);
    // One command at a time: a second statement is refused.
    CallStore store(db);
    EXPECT_EQ(store.execute("DELETE FROM [CallNote]; DROP TABLE CallNote", {}), -1);
    EXPECT_TRUE(store.list());
    EXPECT_EQ(store.execute("DELETE FROM [CallNote] WHERE Id=?", {}), -1);  // value count checked
}

TEST_F(StoreTest, WaitsForAnotherWritersLock) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO CallNote(Tel) VALUES('other');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        released = true;
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    CallStore store(db);
    auto id = store.insert("13500000000", kIncoming, "2026-12-30 10:00:00");
    bool after_release = released;
    holder.join();
    sqlite3_close(other);
    ASSERT_TRUE(id) << store.error();
    EXPECT_TRUE(after_release);
    auto rows = store.list();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].tel, "13500000000");
}

// A lock held beyond the store's wait fails the operation as busy, which a caller may retry.
TEST_F(StoreTest, LockBeyondTheWaitIsBusy) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    CallStore store(db);
    EXPECT_FALSE(store.insert("13500000000", kIncoming, "2026-12-30 10:00:00"));
    EXPECT_TRUE(store.busy()) << store.error();
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store.insert("13500000000", kIncoming, "2026-12-30 10:00:00"));
    EXPECT_FALSE(store.busy());
}

TEST(CallDbText, Formats) {
    EXPECT_EQ(format_duration(0), "00:00:00");
    EXPECT_EQ(format_duration(3725), "01:02:05");
    EXPECT_EQ(format_duration(360000), "100:00:00");
    EXPECT_EQ(format_local(qvtest::local_time(2026, 1, 2, 3, 4, 5)), "2026-01-02 03:04:05");
    struct {
        const char* text;
        std::optional<long long> secs;
    } cases[] = {{"1970-01-01 00:00:00", 0},  {"1970-01-02", 86400},     {"1970/1/2 0:00", 86400},
                 {"1970-01-01T00:00:01.5", 1}, {"2026-13-01", std::nullopt}, {"2026-12-31 24:00:00", std::nullopt},
                 {"", std::nullopt},           {"2026-12-31 10", std::nullopt}, {"2026-12-31x", std::nullopt}};
    for (auto& c : cases) EXPECT_EQ(second_number(c.text), c.secs) << c.text;
}
