#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv/fs.hpp"
#include "qv/msgbox.hpp"

TEST(MessageBox, DefaultAnswers) {
    using namespace qv::ui;
    EXPECT_EQ(default_answer(MB_OK), IDOK);
    EXPECT_EQ(default_answer(MB_YESNO), IDYES);
    EXPECT_EQ(default_answer(MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(default_answer(MB_OKCANCEL | MB_ICONQUESTION), IDOK);
}

TEST(MessageBox, InstalledBackendRecordsAndAnswers) {
    struct Rec : qv::ui::MessageBackend {
        std::string text, caption;
        int show(std::string_view t, std::string_view c, unsigned) override {
            text = t; caption = c; return qv::ui::IDNO;
        }
    } rec;
    qv::ui::set_message_backend(&rec);
    EXPECT_EQ(qv::ui::message_box("保存失败!", "提示", qv::ui::MB_YESNO), qv::ui::IDNO);
    EXPECT_EQ(rec.text, "保存失败!");
    EXPECT_EQ(rec.caption, "提示");
    qv::ui::set_message_backend(nullptr);
}
