// The program-folder tools, run as the build and the demo run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixture.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qvtest/process.hpp"

namespace {

// Runs a program of ours (no shell) and returns what it printed.
std::string run(const std::vector<std::string>& argv, int* code, const TempDir&) {
    std::string out;
    *code = qvtest::run(argv, &out);
    return out;
}

}  // namespace

TEST(ProgramFolder, InitdbLaysOutDataAndConfig) {
    TempDir dir;
    std::string db = dir.file("Data.mdb"), ini = dir.file("Config.ini");
    int code = -1;
    run({QV_INITDB, "--config", ini, db}, &code, dir);
    ASSERT_EQ(code, 0);
    // A second run without --replace keeps the existing database.
    run({QV_INITDB, db}, &code, dir);
    EXPECT_EQ(code, 1);

    // The POS library's five lines come first, the recording keys follow in their section.
    std::string text = qv::read_file(ini).value();
    EXPECT_EQ(text.substr(0, text.find("[Parameter]")),
              "APPNAME:P602LXMIS-T\r\nTIMEOUT:30\r\nCOMPORT:COM1\r\nPOSTYPE:COMPOS\r\nPAPERS:2\r\n");
    struct {
        const char* key;
        const char* value;
    } keys[] = {{"EnableRecord", "1"},   {"EnableRecord2", "1"}, {"AutoDeleteSeconds", "0"},
                {"Seconds", "10"},       {"AutoDeleteDays", "0"}, {"Days", "30"},
                {"RecordsDirectory", ".\\Records"}, {"IsSubPrefixion", "0"}};
    for (auto& k : keys) EXPECT_EQ(qv::ini_get_string(ini, "Parameter", k.key, "<none>"), k.value) << k.key;

    // The store's command line writes through to the new file and lists it back.
    std::string out = run({QV_CALLDB, db, "insert", "13512345678", "呼入", "2026-12-30 09:15:00"}, &code, dir);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(out, "1\n");
    run({QV_CALLDB, db, "finish-newest", "13512345678", "00:01:05", "/r/a.wav"}, &code, dir);
    ASSERT_EQ(code, 0);
    out = run({QV_CALLDB, db, "list", "--tel", "1234"}, &code, dir);
    EXPECT_EQ(out, "1\t呼入\t13512345678\t2026-12-30 09:15:00\t00:01:05\t/r/a.wav\n");
    // An age below one day purges nothing.
    for (const char* days : {"0", "-1"}) {
        out = run({QV_CALLDB, db, "purge", days}, &code, dir);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, "0\n") << days;
    }
    out = run({QV_CALLDB, db, "list"}, &code, dir);
    EXPECT_NE(out.find("13512345678"), std::string::npos);
    run({QV_CALLDB, dir.file("none.mdb"), "list"}, &code, dir);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(qv::file_exists(dir.file("none.mdb")));
}
