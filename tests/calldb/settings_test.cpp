#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv/callsettings.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"

using namespace qv::calldb;

TEST(RecordingSettings, DefaultsWhenMissingAndFreshReads) {
    TempDir dir;
    auto s = RecordingSettings::in_folder(dir.path);
    EXPECT_EQ(s.ini_path(), dir.file("Config.ini"));
    // No file at all: every key reads as its default.
    EXPECT_TRUE(s.enable_record());
    EXPECT_TRUE(s.enable_record2());
    EXPECT_FALSE(s.auto_delete_seconds());
    EXPECT_EQ(s.seconds(), 10);
    EXPECT_FALSE(s.auto_delete_days());
    EXPECT_EQ(s.days(), 30);
    EXPECT_FALSE(s.is_sub_prefixion());
    EXPECT_EQ(s.records_directory(), ".\\Records");
    EXPECT_EQ(s.records_folder(), dir.path + "/Records");

    // Another program changes the file between two reads: the next read sees it.
    ASSERT_TRUE(qv::write_file_atomic(s.ini_path(), "APPNAME:X\r\n[parameter]\r\nenablerecord=0\r\nSeconds=abc\r\n"));
    EXPECT_FALSE(s.enable_record());
    EXPECT_EQ(s.seconds(), 0);  // a text without digits reads as 0
    ASSERT_TRUE(s.set(kEnableRecord, 1));
    ASSERT_TRUE(s.set(kSeconds, 15));
    EXPECT_TRUE(s.enable_record());
    EXPECT_EQ(s.seconds(), 15);
    EXPECT_EQ(qv::read_file(s.ini_path()).value(),
              "APPNAME:X\r\n[parameter]\r\nenablerecord=1\r\nSeconds=15\r\n");
}

TEST(RecordingSettings, RecordsFolder) {
    TempDir dir;
    auto s = RecordingSettings::in_folder(dir.path);
    struct {
        const char* stored;
        std::string folder;
    } cases[] = {
        {".\\Records", dir.path + "/Records"},
        {".\\录音\\每日\\", dir.path + "/录音/每日"},
        {"..\\calls", dir.path + "/../calls"},
        {".", dir.path},
        {"/var/calls", "/var/calls"},
        {"D:\\Calls", "D:/Calls"},  // not relative: used as it stands
        {"", dir.path + "/Records"},  // empty: the default, never the root
    };
    for (auto& c : cases) {
        ASSERT_TRUE(s.set_records_directory(c.stored));
        EXPECT_EQ(s.records_directory(), c.stored);
        EXPECT_EQ(s.records_folder(), c.folder) << c.stored;
    }
}
