// The scripted back end as tests and the demo select it: QV_UI=script:FILE, read when the
// first box or dialog is shown. Every test of this program shares the one script file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "qv/dialog.hpp"
#include "qv/fs.hpp"
#include "qv/msgbox.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

using namespace qv::ui;

const std::string& script_path() {
    static const qvtest::TempDir dir("qvui");
    static const std::string path = [] {
        std::string p = dir / "answers";
        ::setenv("QV_UI", ("script:" + p).c_str(), 1);
        return p;
    }();
    return path;
}

void script(const std::string& lines) {
    ASSERT_TRUE(qv::write_file_atomic(script_path(), lines));
    std::filesystem::remove(script_path() + ".log");
}

std::string log() { return qv::read_file(script_path() + ".log").value_or(""); }

}  // namespace

TEST(MessageBoxScript, AnswersLineByLineAndLogsEachBox) {
    script("no\r\nRETRY\n7\n");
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
    EXPECT_EQ(log(),
              "提示\t保存失败!\t7\n"
              "POS\ttwo lines\t4\n"
              "x\tby number\t7\n"
              "x\tpast the script\t2\n");
    EXPECT_EQ(backend_name(), "script");
}

namespace {

// Two tab pages that reuse control ids, as child pages of a real template do, and a
// procedure that records what it hears.
DialogDef two_pages() {
    DialogDef def{"设置", 200, 120, {"一", "二"}, {}};
    def.controls = {
        {Kind::Tabs, 100, "", {4, 4, 192, 90}},
        {Kind::Edit, 10, "", {4, 4, 60, 12}, 0},
        {Kind::DropList, 11, "", {4, 20, 60, 12}, 0},
        {Kind::Static, 12, "秒", {70, 4, 20, 8}, 0},
        {Kind::Check, 12, "打印", {4, 4, 60, 10}, 1},
        {Kind::Trackbar, 13, "", {4, 20, 80, 15}, 1},
        {Kind::Button, 14, "强制退卡", {4, 40, 50, 14}, 1},
        {Kind::DefButton, 1, "确定", {90, 100, 50, 14}},
        {Kind::Button, 2, "取消", {145, 100, 50, 14}},
    };
    return def;
}

struct Recorder : DialogProc {
    std::vector<std::string> heard;
    void init(Dialog& d) override {
        d.set_items(11, {"COMPOS", "SOFTPOS"}, 0);
        d.set_text(10, "30", 0);
        d.set_range(13, 0, 8, 1);
        d.set_pos(13, 2, 1);
    }
    void command(Dialog& d, int id) override {
        heard.push_back("command " + std::to_string(id));
        if (id == 14) heard.push_back("box " + std::to_string(message_box("卡已退出", "提示", MB_OKCANCEL)));
        DialogProc::command(d, id);
    }
    void page_changed(Dialog& d) override { heard.push_back("page " + std::to_string(d.page())); }
    bool key(Dialog&, int vk) override {
        heard.push_back("key " + std::to_string(vk));
        return vk == VK_F10;
    }
};

}  // namespace

TEST(DialogScript, StepsChangeThePageStateAndEachIsLogged) {
    script("text 10 45 s\n"
           "text 11 softpos\n"
           "text 11 MISPOS\n"
           "check 12 1\n"      // page 0 has 12 only as a label
           "tab 1\n"
           "check 12 1\n"
           "check 12 1\n"      // no change: no click
           "pos 13 12\n"
           "press 14\n"
           "cancel\n"          // the box's answer
           "key f10\n"
           "key enter\n");      // not taken by the procedure: the default button
    Dialog d(two_pages());
    Recorder proc;
    EXPECT_EQ(run_dialog(d, proc), IDOK);
    EXPECT_EQ(d.text(10, 0), "45 s");
    EXPECT_EQ(d.text(11, 0), "");
    EXPECT_EQ(d.selection(11, 0), -1);
    EXPECT_TRUE(d.checked(12, 1));
    EXPECT_EQ(d.pos(13, 1), 8);
    EXPECT_EQ(proc.heard, (std::vector<std::string>{"page 1", "command 12", "command 14", "box 2",
                                                    "key 121", "key 13", "command 1"}));
    EXPECT_EQ(log(),
              "设置\ttext 10 45 s\t10=45 s\n"
              "设置\ttext 11 softpos\t11=SOFTPOS\n"
              "设置\ttext 11 MISPOS\t11=\n"
              "设置\tcheck 12 1\t?\n"
              "设置\ttab 1\t12=0 13=2\n"
              "设置\tcheck 12 1\t12=1\n"
              "设置\tcheck 12 1\t12=1\n"
              "设置\tpos 13 12\t13=8\n"
              "设置\tpress 14\t强制退卡\n"
              "提示\t卡已退出\t2\n"
              "设置\tkey f10\tf10\n"
              "设置\tkey enter\tenter\n");
}

TEST(DialogScript, ADialogStillOpenWhenTheScriptEndsIsCancelled) {
    script("tab 0\nbogus line\npress 99\n");
    Dialog d(two_pages());
    Recorder proc;
    EXPECT_EQ(run_dialog(d, proc), IDCANCEL);
    EXPECT_EQ(proc.heard, (std::vector<std::string>{"page 0", "command 2"}));
    EXPECT_EQ(log(),
              "设置\ttab 0\t10=30 11=\n"
              "设置\tbogus line\t?\n"
              "设置\tpress 99\t?\n"
              "设置\t(script ended)\t2\n");
}

TEST(DialogScript, AnswerWordsPressTheirButtons) {
    struct Case {
        const char* line;
        int want;
    } cases[] = {{"ok\n", IDOK}, {"Cancel\n", IDCANCEL}, {"key escape\n", IDCANCEL}};
    for (const Case& c : cases) {
        script(c.line);
        Dialog d(two_pages());
        Recorder proc;
        EXPECT_EQ(run_dialog(d, proc), c.want) << c.line;
    }
}
