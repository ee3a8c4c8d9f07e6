#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/text.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

using qvtest::TempDir;

// A Config.ini as the system holds it: the POS block on top, then the plug-in's section.
const std::string kConfig =
    "APPNAME:P602LXMIS-T\r\n"
    "TIMEOUT:30\r\n"
    "COMPORT:COM1\r\n"
    "POSTYPE:COMPOS\r\n"
    "PAPERS:2\r\n"
    "; stray comment before any section\r\n"
    "[Parameter]\r\n"
    "EnableRecord=0\r\n"
    "  seconds =  15abc  \r\n"
    "Days=abc\r\n"
    "Neg=-12\r\n"
    "Empty=\r\n"
    "RecordsDirectory=\"D:\\Calls\\录音\"\r\n"
    "\r\n"
    "[Other]\r\n"
    "Days=99\r\n";

}  // namespace

TEST(Ini, ReadsAsWindowsDoes) {
    struct Case {
        const char* section;
        const char* key;
        int def;
        int want_int;
        const char* want_text;  // with default "<def>"
    } cases[] = {
        {"Parameter", "EnableRecord", 1, 0, "0"},
        {"PARAMETER", "SECONDS", 10, 15, "15abc"},       // case ignored, blanks trimmed, leading digits
        {"parameter", "Days", 30, 0, "abc"},             // no digits: 0, not the default
        {"Parameter", "Neg", 0, -12, "-12"},
        {"Parameter", "Empty", 7, 0, ""},                // present but empty: 0, not the default
        {"Parameter", "AutoDeleteDays", 0, 0, "<def>"},  // missing key
        {"Missing", "Days", 30, 30, "<def>"},            // missing section
        {"Other", "Days", 30, 99, "99"},
        {"Parameter", "RecordsDirectory", 0, 0, "D:\\Calls\\录音"},  // quotes off, backslashes kept
        {"Parameter", "APPNAME", 5, 5, "<def>"},         // the block above is no part of any section
    };
    for (const char* eol : {"\r\n", "\n"}) {
        std::string text = kConfig;
        if (std::string(eol) == "\n")
            for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
        TempDir d;
        std::string f = d.file("Config.ini");
        ASSERT_TRUE(qv::write_file_atomic(f, text));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key + " eol=" + (eol[0] == '\r' ? "CRLF" : "LF"));
            EXPECT_EQ(qv::ini_get_int(f, c.section, c.key, c.def), c.want_int);
            EXPECT_EQ(qv::ini_get_string(f, c.section, c.key, "<def>"), c.want_text);
        }
    }
    EXPECT_EQ(qv::ini_get_int("/nonexistent/Config.ini", "Parameter", "Seconds", 10), 10);
    EXPECT_EQ(qv::ini_get_string("/nonexistent/Config.ini", "Parameter", "X", "d"), "d");
}

TEST(Ini, IntegerParse) {
    struct {
        const char* text;
        int want;
    } cases[] = {{"15", 15}, {" 15", 15}, {"15abc", 15}, {"abc", 0}, {"-", 0}, {"-3x", -3},
                 {"+4", 4},  {"", 0},     {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (auto& c : cases) EXPECT_EQ(qv::ini_parse_int(c.text), c.want) << c.text;
}

TEST(Ini, WritesKeepEveryOtherLineByteForByte) {
    TempDir d;
    std::string f = d.file("Config.ini");
    ASSERT_TRUE(qv::write_file_atomic(f, kConfig));

    // Change an existing key (found without regard to case), add one to an existing section,
    // add a new section.
    ASSERT_TRUE(qv::ini_set_string(f, "parameter", "SECONDS", "20"));
    ASSERT_TRUE(qv::ini_set_int(f, "Parameter", "AutoDeleteDays", 1));
    ASSERT_TRUE(qv::ini_set_string(f, "New", "RecordsDirectory", "E:\\录音\\今天"));

    std::string want = kConfig;
    want.replace(want.find("  seconds =  15abc  "), 20, "seconds=20");
    want.insert(want.find("\r\n\r\n[Other]") + 2, "AutoDeleteDays=1\r\n");
    want += "[New]\r\nRecordsDirectory=E:\\录音\\今天\r\n";
    EXPECT_EQ(qv::read_file(f).value(), want);
    EXPECT_EQ(qv::ini_get_string(f, "new", "recordsdirectory"), "E:\\录音\\今天");
    EXPECT_EQ(qv::ini_get_int(f, "Parameter", "Seconds", 0), 20);

    // Removing what was added gives back the original file.
    ASSERT_TRUE(qv::ini_delete_key(f, "Parameter", "autodeletedays"));
    ASSERT_TRUE(qv::ini_delete_section(f, "NEW"));
    ASSERT_TRUE(qv::ini_set_string(f, "Parameter", "Seconds", "  15abc  "));
    std::string back = kConfig;
    back.replace(back.find("  seconds =  15abc  "), 20, "seconds=  15abc  ");
    EXPECT_EQ(qv::read_file(f).value(), back);
    EXPECT_TRUE(qv::file_exists(f + ".lock"));  // writers lock the sidecar, not the file
}

TEST(Ini, NewFilesLineEndsAndRefusedValues) {
    TempDir d;
    std::string f = d.file("Config.ini");
    ASSERT_TRUE(qv::ini_set_string(f, "Parameter", "EnableRecord", "1"));
    EXPECT_EQ(qv::read_file(f).value(), "[Parameter]\r\nEnableRecord=1\r\n");

    // An LF file stays LF; a last line without a line end gets one before the new line.
    std::string g = d.file("lf.ini");
    ASSERT_TRUE(qv::write_file_atomic(g, "\xEF\xBB\xBF[A]\nx=1"));
    ASSERT_TRUE(qv::ini_set_string(g, "a", "y", "2"));
    EXPECT_EQ(qv::read_file(g).value(), "\xEF\xBB\xBF[A]\nx=1\ny=2\n");
    EXPECT_EQ(qv::ini_get_string(g, "A", "x"), "1");

    // A line break would plant lines of its own; nothing is written.
    std::string err;
    EXPECT_FALSE(qv::ini_set_string(f, "Parameter", "Seconds", "5\r\nRecordsDirectory=/", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(qv::ini_set_string(f, "Parameter", "Days=1\r\nX", "2"));
    EXPECT_FALSE(qv::ini_set_string(f, "Parameter", "A=B", "2"));
    EXPECT_FALSE(qv::ini_set_string(f, "Parameter", "[Other]", "2"));
    EXPECT_FALSE(qv::ini_set_string(f, "Para]meter", "A", "2"));
    EXPECT_EQ(qv::read_file(f).value(), "[Parameter]\r\nEnableRecord=1\r\n");
    EXPECT_FALSE(qv::ini_set_string(d.file("no/such/dir.ini"), "A", "b", "c"));
}

TEST(KvBlock, ReplacesOnlyTheLeadingBlock) {
    TempDir d;
    std::string f = d.file("Config.ini");
    ASSERT_TRUE(qv::write_file_atomic(f, kConfig));
    const std::string rest = kConfig.substr(kConfig.find("; stray"));
    qv::KvLines block = {{"APPNAME", "收银台1"}, {"TIMEOUT", "60"}, {"COMPORT", "COM3"},
                         {"POSTYPE", "SOFTPOS"}, {"PAPERS", "1"}};
    ASSERT_TRUE(qv::kv_write_block(f, block));
    EXPECT_EQ(qv::read_file(f).value(),
              "APPNAME:收银台1\r\nTIMEOUT:60\r\nCOMPORT:COM3\r\nPOSTYPE:SOFTPOS\r\nPAPERS:1\r\n" + rest);
    EXPECT_EQ(qv::ini_get_int(f, "Parameter", "EnableRecord", 1), 0);

    // An INI write afterwards keeps the block; the block reader sees it.
    ASSERT_TRUE(qv::ini_set_string(f, "Parameter", "EnableRecord", "1"));
    auto kv = qv::kv_read(f);
    ASSERT_TRUE(kv);
    EXPECT_EQ(qv::kv_find(*kv, "comport").value(), "COM3");
    EXPECT_FALSE(qv::kv_find(*kv, "comport", false));
    EXPECT_EQ(qv::kv_find(*kv, "APPNAME", false).value(), "收银台1");

    // A file without a block (the plug-in's own form) gets one on top; a missing file is created.
    std::string g = d.file("plain.ini");
    ASSERT_TRUE(qv::write_file_atomic(g, "[Parameter]\nDays=30\n"));
    ASSERT_TRUE(qv::kv_write_block(g, {{"TIMEOUT", "5"}}));
    EXPECT_EQ(qv::read_file(g).value(), "TIMEOUT:5\r\n[Parameter]\nDays=30\n");
    std::string h = d.file("new.ini");
    ASSERT_TRUE(qv::kv_write_block(h, {{"PAPERS", "2"}}));
    EXPECT_EQ(qv::read_file(h).value(), "PAPERS:2\r\n");
    EXPECT_FALSE(qv::kv_read(d.file("missing.ini")));
    EXPECT_FALSE(qv::kv_write_block(h, {{"PAPERS", "2\r\n[Parameter]"}}));
    EXPECT_FALSE(qv::kv_write_block(h, {{"A:B", "2"}}));
}

TEST(KvBlock, ReaderTakesEveryColonLine) {
    // Spaces around key and value are ignored, a later line overrides, lines without ':' are skipped.
    auto kv = qv::kv_parse("timeout : 60\r\nno colon here\r\n[Parameter]\r\nTIMEOUT:90\r\nRecordsDirectory=C:\\x\n");
    EXPECT_EQ(qv::kv_find(kv, "TIMEOUT").value(), "90");
    EXPECT_EQ(qv::kv_find(kv, "timeout", false).value(), "60");
    EXPECT_FALSE(qv::kv_find(kv, "RecordsDirectory"));
    EXPECT_TRUE(qv::kv_parse("[Parameter]\nDays=30\n").empty());
}

namespace {

// The file as a Windows-era editor saved it: the same text in GBK.
std::string gbk(const std::string& utf8) { return qv::utf8_to_gbk(utf8); }

}  // namespace

TEST(IniEncoding, GbkFilesReadAndWriteInTheirOwnEncoding) {
    struct Case {
        const char* name;
        std::string (*encode)(const std::string&);
    } cases[] = {{"UTF-8", [](const std::string& s) { return s; }}, {"GBK", gbk}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string f = d.file("Config.ini");
        ASSERT_TRUE(qv::write_file_atomic(f, c.encode(kConfig)));
        EXPECT_EQ(qv::ini_get_string(f, "Parameter", "RecordsDirectory"), "D:\\Calls\\录音");
        EXPECT_EQ(qv::ini_get_int(f, "Parameter", "Seconds", 0), 15);

        // Both writers keep the file's encoding, and every line they do not change.
        ASSERT_TRUE(qv::ini_set_string(f, "Parameter", "RecordsDirectory", "E:\\门店\\录音"));
        ASSERT_TRUE(qv::kv_write_block(f, {{"APPNAME", "收银台一号"}, {"TIMEOUT", "60"}}));
        std::string want = kConfig;
        want.replace(want.find("\"D:\\Calls\\录音\""), std::string("\"D:\\Calls\\录音\"").size(), "E:\\门店\\录音");
        want.replace(0, want.find("; stray"), "APPNAME:收银台一号\r\nTIMEOUT:60\r\n");
        EXPECT_EQ(qv::read_file(f).value(), c.encode(want));
        auto kv = qv::kv_read(f);
        ASSERT_TRUE(kv);
        EXPECT_EQ(qv::kv_find(*kv, "APPNAME").value_or(""), "收银台一号");
    }
    // A new file, and one of ASCII only, are UTF-8.
    TempDir d;
    std::string f = d.file("new.ini");
    ASSERT_TRUE(qv::kv_write_block(f, {{"APPNAME", "收银台"}}));
    ASSERT_TRUE(qv::ini_set_string(f, "Parameter", "RecordsDirectory", ".\\录音"));
    EXPECT_EQ(qv::read_file(f).value(), "APPNAME:收银台\r\n[Parameter]\r\nRecordsDirectory=.\\录音\r\n");
}

TEST(IniEncoding, ValueTheFileCannotHoldIsRefusedAndTheFileKept) {
    const std::string emoji = "收银台\xF0\x9F\x98\x80";
    TempDir d;
    std::string g = d.file("gbk.ini");
    const std::string before = gbk(kConfig);
    ASSERT_TRUE(qv::write_file_atomic(g, before));
    std::string err;
    EXPECT_FALSE(qv::ini_set_string(g, "Parameter", "RecordsDirectory", "D:\\" + emoji, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(qv::ini_set_string(g, "录音" + emoji, "Key", "1"));
    EXPECT_FALSE(qv::kv_write_block(g, {{"APPNAME", emoji}, {"TIMEOUT", "60"}}));
    EXPECT_EQ(qv::read_file(g).value(), before);

    // Bytes that are not UTF-8 are no text to write, in either kind of file.
    EXPECT_FALSE(qv::ini_set_string(g, "Parameter", "Seconds", "\xCA\xD5"));
    EXPECT_FALSE(qv::kv_write_block(d.file("utf8.ini"), {{"APPNAME", "\xCA\xD5"}}));
    EXPECT_EQ(qv::read_file(g).value(), before);

    // A UTF-8 file holds it.
    std::string u = d.file("utf8.ini");
    ASSERT_TRUE(qv::write_file_atomic(u, kConfig));
    ASSERT_TRUE(qv::kv_write_block(u, {{"APPNAME", emoji}}));
    EXPECT_EQ(qv::kv_find(qv::kv_read(u).value(), "APPNAME").value_or(""), emoji);
}

TEST(IniEncoding, GbkFileThatAChangeWouldLeaveLookingLikeUtf8IsWrittenAsUtf8) {
    // "录" is C2 BC in GBK, which is also well-formed UTF-8: once the only other Chinese text
    // is replaced by ASCII, a reader would take the file for UTF-8 and misread the folder.
    TempDir d;
    std::string f = d.file("Config.ini");
    ASSERT_TRUE(qv::write_file_atomic(f, gbk("APPNAME:收银台\r\n[Parameter]\r\nRecordsDirectory=D:\\录\r\n")));
    ASSERT_TRUE(qv::kv_write_block(f, {{"APPNAME", "A1"}}));
    EXPECT_EQ(qv::ini_get_string(f, "Parameter", "RecordsDirectory"), "D:\\录");
    EXPECT_EQ(qv::read_file(f).value(), "APPNAME:A1\r\n[Parameter]\r\nRecordsDirectory=D:\\录\r\n");
}

TEST(KvBlock, FoundAfterLeadingBlankAndCommentLines) {
    const std::string rest = "[Parameter]\r\nEnableRecord=0\r\n";
    const qv::KvLines block = {{"APPNAME", "NEW"}, {"TIMEOUT", "60"}};
    const std::string written = "APPNAME:NEW\r\nTIMEOUT:60\r\n";
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"comment and blank lines on top", "; shop settings\r\n\r\nAPPNAME:OLD\r\nTIMEOUT:5\r\n" + rest,
         "; shop settings\r\n\r\n" + written + rest},
        {"a comment inside the block", "APPNAME:OLD\r\n# port of the terminal\r\nCOMPORT:COM1\r\n" + rest,
         written + "# port of the terminal\r\n" + rest},
        {"comments and no block", "; shop settings\r\n" + rest, "; shop settings\r\n" + written + rest},
        {"a comment only, without a line end", "; shop settings", "; shop settings\r\n" + written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::string f = d.file("Config.ini");
        ASSERT_TRUE(qv::write_file_atomic(f, c.before));
        ASSERT_TRUE(qv::kv_write_block(f, block));
        std::string text = qv::read_file(f).value();
        EXPECT_EQ(text, c.after);
        auto kv = qv::kv_parse(text);
        EXPECT_EQ(qv::kv_find(kv, "APPNAME").value_or(""), "NEW");
        EXPECT_FALSE(qv::kv_find(kv, "COMPORT")) << "no line of the old block is left to win";
        EXPECT_EQ(qv::kv_with_block(text, block), text);
    }
}
