// The scripted message-box back end as tests and the demo select it: QV_UI=script:FILE, read
// when the first box is shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv/fs.hpp"
#include "qv/msgbox.hpp"

TEST(MessageBoxScript, AnswersLineByLineAndLogsEachBox) {
    using namespace qv::ui;
    char tmpl[] = "/tmp/qvuiXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string script = dir + "/answers";
    ASSERT_TRUE(qv::write_file_atomic(script, "no\r\nRETRY\n7\n"));
    ::setenv("QV_UI", ("script:" + script).c_str(), 1);

    struct Box {
        const char* text;
        const char* caption;
        unsigned flags;
        int want;
    } boxes[] = {
        {"保存失败!", "提示", MB_YESNO, IDNO},
        {"two\nlines", "POS", MB_RETRYCANCEL, IDRETRY},
        {"by number", "x", MB_YESNOCANCEL, IDNO},
        {"past the script", "x", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},  // its default button
    };
    for (const Box& b : boxes) EXPECT_EQ(message_box(b.text, b.caption, b.flags), b.want) << b.text;
    EXPECT_EQ(qv::read_file(script + ".log").value_or(""),
              "提示\t保存失败!\t7\n"
              "POS\ttwo lines\t4\n"
              "x\tby number\t7\n"
              "x\tpast the script\t2\n");
    std::filesystem::remove_all(dir);
}
