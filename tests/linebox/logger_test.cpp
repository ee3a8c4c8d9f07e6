/*
 * Checks the text log by writing through the process-wide logger and comparing the bytes that
 * reach the disk. The fixture puts a settable clock and a private folder under the logger, so file
 * names, time stamps, the change of day and the purge of old files are predictable. The level has
 * to be set before the file is opened, because at level -1 an open creates nothing. Tests read the
 * current file back, turn it from GBK into UTF-8 and split it into lines. The remaining tests call
 * the helpers for hex dumps, folders, error texts and exception records directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "lb_test_util.hpp"
#include "linebox/core/logger_file.hpp"
#include "qv/text.hpp"

using lbtest::TempDir;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.set(2026, 3, 4, 10, 20, 30);
        qv::set_clock(&clock_);
        LOG::logger().set_base_dir(dir_.path());
    }
    // The logger outlives the fixture, so level and keep days go back to values that write and
    // purge nothing. The file is closed while the test clock is still installed, and the clock is
    // taken out before clock_ is destroyed, or the library would keep a dangling pointer.
    void TearDown() override {
        LOG::logger().close();
        LOG::logger().set_level(-1);
        LOG::logger().set_keep_days(0);
        qv::set_clock(nullptr);
    }
    // The file now open, decoded from GBK.
    std::string text() { return qv::gbk_to_utf8(lbtest::slurp(LOG::logger().file_path())); }
    // Text behind the last CR LF is not returned but fails the check: "a\r\nb" yields one line and
    // leaves start at 3 while the size is 4.
    static std::vector<std::string> lines(const std::string& t) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t p = t.find("\r\n"); p != std::string::npos; p = t.find("\r\n", start)) {
            out.push_back(t.substr(start, p - start));
            start = p + 2;
        }
        EXPECT_EQ(start, t.size()) << "every line ends with CR LF";
        return out;
    }
    // The thread id is padded to four places, 57 becoming "57" and two spaces, and longer ids stay
    // whole. It is the caller's id, so it fits only lines logged from the same thread.
    static std::string tid() {
        std::string s = std::to_string(gettid());
        while (s.size() < 4) s += ' ';
        return s;
    }

    TempDir dir_;
    lbtest::FakeClock clock_;
};

}  // namespace

TEST_F(LoggerTest, LineBytesTagsAndColumn) {
    // The name is copied into a string because setlocale returns storage that a later call may
    // overwrite.
    std::string before = setlocale(LC_ALL, nullptr);
    LOG::logger().set_level(0);
    LOG::logger().open("tlink-log\\tlink.log");
    // Either slash works in the given path, and the time of opening is put between the name and
    // its extension.
    EXPECT_EQ(LOG::logger().file_path(), dir_.path() + "/tlink-log/tlink-20260304-102030.log");
    EXPECT_EQ(before, setlocale(LC_ALL, nullptr)) << "the process locale is not touched";
    TLOG(1, nullptr, "f1") << "null " << 12345;
    TLOG(2, "", "f2") << "empty";
    TLOG(3, " lead", "f3") << "space-led";
    TLOG(4, "abcdefghijklmnopqrstuvwxy", "f4") << "long";
    TLOG(5, "hid.3", "f5") << "设备拔出！";
    {
        // Level -1 has no tag at all (no line of the library is written at it).
        LOG::logger().lock();
        // The line is built in pieces, so the lock is held from its start to its end to keep other
        // threads from writing into it.
        LOG::logger().put_column(LOG::logger().start_line(-1), "t", "f6") << "untagged";
        LOG::logger().end_line();
        LOG::logger().unlock();
    }
    auto raw = lbtest::slurp(LOG::logger().file_path());
    EXPECT_NE(raw.find(qv::utf8_to_gbk("设备拔出！")), std::string::npos) << "written as GBK";
    EXPECT_EQ(raw.find("设备拔出！"), std::string::npos);
    auto l = lines(text());
    ASSERT_EQ(l.size(), 7u);
    const std::string stamp = "2026-03-04 10:20:30 " + tid();
    const std::string blank = std::string(20, ' ');
    EXPECT_EQ(l[0], stamp + " . " + " " + blank + " logger opened ,module built on " + tlink::build_date() + " at " +
                        tlink::build_time());
    EXPECT_EQ(l[1], stamp + " . " + " " + blank + " f1 null 12345");
    // A null name, an empty one and one starting with a space all give a blank column of 20.
    // Longer names are not cut: the 25 letters of the fourth line push the rest to the right.
    EXPECT_EQ(l[2], stamp + " p " + " " + blank + " f2 empty");
    EXPECT_EQ(l[3], stamp + " w " + " " + blank + " f3 space-led");
    EXPECT_EQ(l[4], stamp + " e " + " abcdefghijklmnopqrstuvwxy f4 long");
    EXPECT_EQ(l[5], stamp + " f " + " hid.3" + std::string(15, ' ') + " f5 设备拔出！");
    EXPECT_EQ(l[6], stamp + " " + "t" + std::string(19, ' ') + " f6 untagged");
    EXPECT_NE(LOG::logger().close(), 0);
    EXPECT_EQ(LOG::logger().close(), 0) << "nothing open any more";
}

TEST_F(LoggerTest, GateOffWritesNothingAndThresholdThreeKeepsWarnings) {
    LOG::logger().open("tlink-log\\tlink.log");  // level -1
    TLOG(5, "", "f") << "dropped";
    EXPECT_FALSE(lbtest::eventually([&] { return access((dir_ / "tlink-log").c_str(), F_OK) == 0; }, 1));
    EXPECT_EQ(LOG::logger().file_path(), "");

    LOG::logger().set_level(3);
    // The earlier open at level -1 left no file behind, so it is repeated now that the level lets
    // lines through.
    LOG::logger().open("tlink-log\\tlink.log");
    { LOG::LogScope scope("scoped", nullptr); }
    TLOG(1, "", "f") << "progress";
    TLOG(3, "", "f") << "warn";
    TLOG(4, "", "f") << "error";
    TLOG(5, "", "f") << "fail";
    auto t = text();
    // The scope lines rank below level 3, so neither they nor the progress line may appear.
    EXPECT_EQ(t.find("++"), std::string::npos);
    EXPECT_EQ(t.find("progress"), std::string::npos);
    EXPECT_NE(t.find(" w  " + std::string(20, ' ') + " f warn"), std::string::npos);
    EXPECT_NE(t.find(" e "), std::string::npos);
    EXPECT_NE(t.find(" f  " + std::string(20, ' ') + " f fail"), std::string::npos);
}

TEST_F(LoggerTest, ScopeWritesEntryAndExit) {
    LOG::logger().set_level(0);
    LOG::logger().open("x.log");
    { LOG::LogScope scope("HidDevice::hid_close", "hid.1"); }
    auto l = lines(text());
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l[1].find(" hid.1" + std::string(15, ' ') + " HidDevice::hid_close ++"), std::string::npos);
    EXPECT_NE(l[2].find(" HidDevice::hid_close --"), std::string::npos);
}

TEST_F(LoggerTest, FirstLineAfterMidnightStartsNewFile) {
    clock_.set(2026, 3, 4, 23, 59, 58);
    LOG::logger().set_level(0);
    LOG::logger().open("tlink-log\\tlink.log");
    // The path is saved now because file_path moves on to the new file with the first line after
    // midnight.
    std::string first = LOG::logger().file_path();
    TLOG(1, "", "f") << "late";
    // Three seconds after 23:59:58 is 00:00:01 of the next day, which is the time in the new
    // file's name. The old file then holds three lines: opened, late and closed.
    clock_.advance(std::chrono::seconds(3));
    TLOG(1, "", "f") << "early";
    std::string second = LOG::logger().file_path();
    EXPECT_EQ(second, dir_.path() + "/tlink-log/tlink-20260305-000001.log");
    auto old = lines(qv::gbk_to_utf8(lbtest::slurp(first)));
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[2], " " + std::string(20, ' ') + " logger closed");
    auto now = lines(text());
    ASSERT_EQ(now.size(), 2u);
    EXPECT_NE(now[0].find("logger opened"), std::string::npos);
    EXPECT_NE(now[1].find("2026-03-05 00:00:01"), std::string::npos);
    EXPECT_NE(now[1].find("early"), std::string::npos);

    // After a close, lines of the same day are dropped and a later day reopens.
    LOG::logger().close();
    TLOG(1, "", "f") << "dropped";
    EXPECT_EQ(LOG::logger().file_path(), "");
    clock_.advance(std::chrono::hours(24));
    TLOG(1, "", "f") << "next day";
    EXPECT_EQ(LOG::logger().file_path(), dir_.path() + "/tlink-log/tlink-20260306-000001.log");
}

TEST_F(LoggerTest, PurgeKeepsDaysByLocalDate) {
    // With 7 days to keep, a file goes when its date is seven or more days back: on 10 March the
    // 3rd goes and the 4th stays. The January rows test the same rule across the turn of the year.
    struct Case {
        int now[3];
        const char* name;
        int mtime[3];
        bool kept;
    } cases[] = {
        {{2026, 3, 10}, "seven.log", {2026, 3, 3}, false},
        {{2026, 3, 10}, "six.log", {2026, 3, 4}, true},
        {{2026, 3, 10}, "old.txt", {2025, 1, 1}, true},  // only *.log files are purged
        {{2027, 1, 4}, "jan2.log", {2027, 1, 2}, true},  // cut-off 28 Dec of the year before
        {{2027, 1, 4}, "dec28.log", {2026, 12, 28}, false},
        {{2027, 1, 4}, "dec29.log", {2026, 12, 29}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LOG::logger().set_base_dir(dir.path());
        ASSERT_EQ(mkdir((dir / "tlink-log").c_str(), 0755), 0);
        std::string f = dir / ("tlink-log/" + std::string(c.name));
        lbtest::spit(f, "x");
        // This second clock is never installed. It just turns a local date into the time stamp
        // that utimes needs.
        lbtest::FakeClock at;
        at.set(c.mtime[0], c.mtime[1], c.mtime[2], 12, 0, 0);
        timeval tv[2] = {{at.time_t_now(), 0}, {at.time_t_now(), 0}};
        ASSERT_EQ(utimes(f.c_str(), tv), 0);
        clock_.set(c.now[0], c.now[1], c.now[2], 12, 0, 0);
        LOG::logger().set_level(0);
        LOG::logger().set_keep_days(7);
        LOG::logger().open("tlink-log\\tlink.log");
        EXPECT_EQ(access(f.c_str(), F_OK) == 0, c.kept) << c.name;
        EXPECT_FALSE(LOG::logger().file_path().empty());
        // The file must be closed within the row, as its temporary folder goes away at the end of
        // the loop body.
        LOG::logger().close();
    }
}

TEST_F(LoggerTest, EightThreadsKeepEveryLineWhole) {
    LOG::logger().set_level(0);
    LOG::logger().open("tlink-log\\tlink.log");
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) TLOG(1, "hid.0", "worker") << "thread " << t << " line " << i << " 线路振铃";
        });
    for (auto& th : threads) th.join();
    auto l = lines(text());
    ASSERT_EQ(l.size(), 1u + kThreads * kLines);
    // The 16 spaces are 15 that fill hid.0 up to the 20 columns and one separator. A line mixed
    // with another thread's text would not match as a whole.
    std::regex whole(R"(2026-03-04 10:20:30 \d+ +\.  hid\.0 {16}worker thread (\d) line (\d+) 线路振铃)");
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < l.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, whole)) << l[i];
        int t = std::stoi(m[1]), n = std::stoi(m[2]);
        // Threads may interleave in any order, so numbers are compared per thread. Together with
        // the total of 1 + 8 * 300 = 2401 lines this shows that none is lost or doubled.
        EXPECT_EQ(n, next[t]++) << "lines of one thread stay in order";
    }
}

TEST(LoggerHelpers, HexDumpFlags) {
    const uint8_t b[5] = {0x03, 0x30, 0x41, 0x42, 0x0A};
    // The flags add up: 0x01 spaces, 0x02 commas, 0x04 the 0x prefix, 0x08 offsets, 0x10 a text
    // column with dots for unprintable bytes, 0x20 an indent. A short last line is padded so its
    // text stays aligned: 0A is followed by three spaces for the absent byte and three for the
    // gap.
    struct Case {
        int count, flags, per_line;
        const char* text;
    } cases[] = {
        {3, 0x01, 0, "03 30 41"},
        {3, 0x00, 1, "033041"},
        {3, 0x03, 0, "03, 30, 41"},
        {3, 0x05, 0, "0x03 0x30 0x41"},
        {5, 0x11, 0, "03 30 41 42 0A   .0AB."},
        {5, 0x09, 2, "00000000   03 30\n00000002   41 42\n00000004   0A\n"},
        {5, 0x31, 2, "    03 30   .0\n    41 42   AB\n    0A      .\n"},
        {3, 0x06, 2, " 0x03,0x30\n,0x41\n"},
        {0, 0x01, 0, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << tlink::make_hex_dump(b, c.count, c.flags, c.per_line);
        EXPECT_EQ(os.str(), c.text) << "flags " << c.flags << " per line " << c.per_line;
    }
}

TEST(LoggerHelpers, CreateFoldersStopsBeforeLastComponent) {
    TempDir dir;
    tlink::create_folders(dir / "a/b/c.txt");
    EXPECT_TRUE(lbtest::eventually([&] { return access((dir / "a/b").c_str(), F_OK) == 0; }, 1));
    EXPECT_NE(access((dir / "a/b/c.txt").c_str(), F_OK), 0);
    tlink::create_folders(dir.path() + "\\x\\y\\z");
    EXPECT_EQ(access((dir / "x/y").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "x/y/z").c_str(), F_OK), 0);
    // A plain file stands where a folder is needed, so nothing can be created below it and the
    // checked variant has to report that.
    lbtest::spit(dir / "file", "x");
    EXPECT_FALSE(tlink::create_folders_checked(dir / "file/sub/leaf")) << "stops where a folder cannot be made";
    EXPECT_EQ(tlink::trim(" \t a b\r\n"), "a b");
    EXPECT_EQ(tlink::strip_extension("tlink.log"), "tlink");
    EXPECT_EQ(tlink::strip_extension("noext"), "noext");
}

TEST(LoggerHelpers, FormatLastError) {
    std::ostringstream known, unknown;
    tlink::format_last_error(known, 5);
    tlink::format_last_error(unknown, 99999);
    EXPECT_EQ(known.str(), "lasterr=5:Input/output error");
    // An unknown code writes nothing at all, not even its number.
    EXPECT_EQ(unknown.str(), "");
}

TEST(LoggerHelpers, ExceptionTraceRecords) {
    TempDir dir;
    std::string seh = dir / "tlink-log/host.seh";
    tlink::set_exception_trace_path(seh);
    lbtest::FakeClock clock;
    // Declared after the clock, so it is destroyed first and takes the clock out of the library
    // before the object goes.
    lbtest::ClockScope scope(&clock);
    clock.set(2026, 5, 6, 8, 9, 10);
    // A null message leaves out the msg line, as the first record below shows.
    tlink::log_exception_trace("usb_hid.cpp", "HidDevice::hid_open", 42, nullptr);
    tlink::log_exception_trace("x.cpp", "f", 7, "boom");
    EXPECT_EQ(tlink::exception_record_count(), 2);
    std::string t = lbtest::slurp(seh);
    std::string b = tlink::build_date() + " " + tlink::build_time();
    EXPECT_EQ(t, "\r\n2026-05-06 08:09:10   except at:\r\n    file: usb_hid.cpp\r\n    line: 42\r\n"
                 "    func: HidDevice::hid_open\r\n    build on " + b + "\r\n"
                 "\r\n2026-05-06 08:09:10   except at:\r\n    file: x.cpp\r\n    line: 7\r\n"
                 "    func: f\r\n    msg : boom\r\n    build on " + b + "\r\n");
    tlink::write_exception_exit();
    // The exit line is appended, so the text after the two known records is all that is compared.
    EXPECT_EQ(lbtest::slurp(seh).substr(t.size()), "\r\n2026-05-06 08:09:10   exit\r\n");
    tlink::set_exception_trace_path(dir / "none/other.seh");
    tlink::write_exception_exit();  // no record yet in this file: nothing
    EXPECT_NE(access((dir / "none").c_str(), F_OK), 0);
}
