// The purge of old calls when the window is made.
#include "ui_fixture.hpp"

using namespace calllog_test;

TEST_F(WindowTest, PurgeTakesCallsOfTheAgeAndTheirRecordings) {
    struct Call {
        const char* tel;
        const char* date;
        bool with_file;
        bool old;  // at least 30 calendar days before 2026-12-31
    };
    const Call calls[] = {
        {"29 days", "2026-12-02 00:00:00", true, false},    {"29 days late", "2026-12-02 23:59:59", true, false},
        {"30 days", "2026-12-01 00:00:00", true, true},     {"30 days late", "2026-12-01 23:59:59", true, true},
        {"31 days", "2026-11-30 12:00:00", true, true},     {"today", "2026-12-31 00:00:00", true, false},
        {"no recording", "2026-10-01 08:00:00", false, true},
    };
    struct Setting {
        const char* what;
        const char* auto_delete;
        const char* days;
        bool purges;
    };
    const Setting settings_cases[] = {
        {"on, 30 days", "1", "30", true},  {"off", "0", "30", false},    {"age 0", "1", "0", false},
        {"age as text", "1", "abc", false}, {"negative age", "1", "-5", false},
    };
    const FixedClock clocks[] = {{2026, 12, 31, 0, 0, 0}, {2026, 12, 31, 23, 59, 59}};
    for (const auto& clock_case : clocks) {
        for (const auto& s : settings_cases) {
            folder.renew();
            FixedClock clock = clock_case;
            qv::set_clock(&clock);
            folder.set("AutoDeleteDays", s.auto_delete);
            folder.set("Days", s.days);
            std::vector<std::string> files;
            for (const auto& c : calls) {
                std::string f = c.with_file ? folder.recording(std::string(c.date).substr(0, 10) + "/" + c.tel + ".wav") : "";
                files.push_back(f);
                folder.call(c.tel, "呼入", c.date, "00:00:30", f);
            }
            open();
            std::vector<QString> kept;
            for (size_t i = 0; i < std::size(calls); ++i) {
                const bool gone = s.purges && calls[i].old;
                if (!gone) kept.push_back(QString::fromUtf8(calls[i].tel));
                if (!files[i].empty()) {
                    EXPECT_EQ(qv::file_exists(files[i]), !gone) << s.what << ": " << calls[i].tel;
                }
            }
            EXPECT_EQ(column(2), kept) << s.what;
            EXPECT_EQ(folder.rows(), kept.size()) << s.what;
            dlg.reset();
            qv::set_clock(nullptr);
        }
    }
}

TEST_F(WindowTest, PurgeLeavesFilesOutsideTheRecordingsFolderAndResolvesItAsThePlugInDoes) {
    FixedClock clock{2026, 12, 31, 12, 0, 0};
    qv::set_clock(&clock);
    ProgramFolder elsewhere;
    folder.set("AutoDeleteDays", "1");
    folder.set("RecordsDirectory", "..\\calls");  // beside the program folder
    const std::string calls_dir = folder.root + "/calls";
    const std::string inside = folder.make_file(calls_dir + "/2026-10-01/080000.wav");
    const std::string outside = elsewhere.make_file(elsewhere.file("Records/x.wav"));
    const std::string old_default = folder.recording("old.wav");  // the folder before it was changed
    folder.call("1", "呼入", "2026-10-01 08:00:00", "00:00:30", inside);
    folder.call("2", "呼入", "2026-10-01 08:00:00", "00:00:30", outside);
    folder.call("3", "呼入", "2026-10-01 08:00:00", "00:00:30", old_default);
    open();
    EXPECT_EQ(folder.rows(), 0u);
    EXPECT_FALSE(qv::file_exists(inside));
    EXPECT_TRUE(qv::file_exists(outside));
    EXPECT_TRUE(qv::file_exists(old_default));
    EXPECT_EQ(logged.size(), 2u);
}
