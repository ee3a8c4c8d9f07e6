// The escaping of values that go between single quotes in a result text the page evaluates.
#include <gtest/gtest.h>

#include "plugin/script_text.hpp"

using qelvanto::escape_script_string;

namespace qelvanto {
const char* browser_program() { return "/bin/true"; }
}  // namespace qelvanto

TEST(ScriptText, EscapesWhatWouldEndOrBreakTheLiteral) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"A1", "A1"},
        {"交易成功", "交易成功"},                          // ordinary text stays byte for byte
        {"it's", "it\\'s"},
        {"C:\\x", "C:\\\\x"},
        {"a\r\nb", "a\\r\\nb"},
        {"\"<b>\"", "\"<b>\""},                            // only what ends a single-quoted string
        {"x\u2028y\u2029z", "x\\u2028y\\u2029z"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\x1b\x7f", "\\x09\\x1B\\x7F"},
        {"\u0085\u009f\u00a0", "\\x85\\x9F\u00a0"},        // C1 controls; NBSP is ordinary
        {"\u2027\u202a", "\u2027\u202a"},                  // neighbours of U+2028/9 stay
        {"\\'", "\\\\\\'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_script_string(in), out) << in;
}
