#include <gtest/gtest.h>

#include "qv/text.hpp"

TEST(Text, GbkRoundTripOfChinese) {
    std::string utf8 = "呼入 call 可视卡";
    std::string gbk = qv::utf8_to_gbk(utf8);
    EXPECT_EQ(gbk.substr(0, 4), "\xBA\xF4\xC8\xEB");  // 呼入 in GBK
    EXPECT_EQ(qv::gbk_to_utf8(gbk), utf8);
}

TEST(Text, UnconvertibleBecomesOneQuestionMarkEach) {
    EXPECT_EQ(qv::utf8_to_gbk("a\xF0\x9F\x98\x80" "b"), "a?b");  // emoji has no GBK form
    EXPECT_EQ(qv::utf8_to_gbk("a\xFF" "b"), "a?b");              // invalid UTF-8
    EXPECT_EQ(qv::gbk_to_utf8("a\x81"), "a?");                   // lead byte cut off at the end
}

TEST(Text, Utf16WithSurrogates) {
    std::string s = "号\xF0\x9F\x98\x80";
    std::u16string w = qv::utf8_to_utf16(s);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], u'号');
    EXPECT_EQ(qv::utf16_to_utf8(w), s);
    EXPECT_EQ(qv::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "?");
}
