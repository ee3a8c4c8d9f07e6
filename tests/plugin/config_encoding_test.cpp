// The plug-in's keys in a Config.ini saved either way: UTF-8 (as this build writes it) or GBK
// (as a Windows-era editor saved it), read by the reader the plug-in uses at each call, and
// written back by the call-log program's writer in the file's own encoding.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "qv/callsettings.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

using qv::calldb::RecordingSettings;

struct Folder {
    qvtest::TempDir tmp{"qv-plugin-config"};
    std::string dir = tmp.path() + "/";
    std::string config() const { return dir + "Config.ini"; }
};

const std::string kConfig =
    "APPNAME:收银台一号\r\n"
    "TIMEOUT:30\r\n"
    "[Parameter]\r\n"
    "EnableRecord=0\r\n"
    "Seconds=20\r\n"
    "IsSubPrefixion=1\r\n"
    "RecordsDirectory=.\\录音\\门店\r\n";

struct Encoding {
    const char* name;
    std::string (*encode)(const std::string&);
};
const Encoding kEncodings[] = {{"UTF-8", [](const std::string& s) { return s; }},
                               {"GBK", [](const std::string& s) { return qv::utf8_to_gbk(s); }}};

}  // namespace

TEST(PluginConfig, KeysReadTheSameFromEitherEncoding) {
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        Folder f;
        ASSERT_TRUE(qv::write_file_atomic(f.config(), e.encode(kConfig)));
        // As the plug-in builds it: its Config.ini, relative folders taken from its own folder.
        RecordingSettings settings(f.config(), f.dir);
        EXPECT_FALSE(settings.enable_record());
        EXPECT_TRUE(settings.enable_record2());  // missing: its default
        EXPECT_EQ(settings.seconds(), 20);
        EXPECT_TRUE(settings.is_sub_prefixion());
        EXPECT_EQ(settings.records_directory(), ".\\录音\\门店");
        EXPECT_EQ(settings.records_folder(), f.dir + "录音/门店");
    }
}

TEST(PluginConfig, CallLogWriterKeepsTheFilesEncoding) {
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        Folder f;
        ASSERT_TRUE(qv::write_file_atomic(f.config(), e.encode(kConfig)));
        RecordingSettings settings(f.config(), f.dir);
        ASSERT_TRUE(settings.set(qv::calldb::kAutoDeleteDays, 1));
        ASSERT_TRUE(settings.set_records_directory("D:\\通话录音"));
        std::string want = kConfig;
        want.replace(want.find(".\\录音\\门店"), std::string(".\\录音\\门店").size(), "D:\\通话录音");
        want += "AutoDeleteDays=1\r\n";
        EXPECT_EQ(qv::read_file(f.config()).value_or(""), e.encode(want));
        EXPECT_EQ(settings.records_folder(), "D:/通话录音");
    }
    // A folder name that GBK cannot hold is refused in a GBK file, which stays as it was.
    Folder f;
    const std::string gbk = qv::utf8_to_gbk(kConfig);
    ASSERT_TRUE(qv::write_file_atomic(f.config(), gbk));
    RecordingSettings settings(f.config(), f.dir);
    EXPECT_FALSE(settings.set_records_directory("D:\\录音\xF0\x9F\x93\x9E"));
    EXPECT_EQ(qv::read_file(f.config()).value_or(""), gbk);
    EXPECT_EQ(settings.records_directory(), ".\\录音\\门店");
}
