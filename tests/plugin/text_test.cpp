// The plug-in's text helpers: Base64 for the identity card's photo and the escaping of card
// values inside the page's string literals.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "plugin/base64.hpp"
#include "plugin/script_text.hpp"

namespace qelvanto {
const char* browser_program() { return "/bin/true"; }
}  // namespace qelvanto

namespace {

std::string b64(const std::string& s) { return qelvanto::base64_encode(s.data(), s.size()); }

TEST(Base64, Rfc4648VectorsAndEveryByteValue) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : vectors) EXPECT_EQ(b64(in), out) << in;

    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string text = b64(all);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    std::string back(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(back.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    ASSERT_GE(n, 256);  // the decoder counts the padding's zero bytes too
    EXPECT_EQ(back.substr(0, 256), all);
}

TEST(ScriptText, EscapesWhatCouldEndTheLiteralAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"110101198001020011", "110101198001020011"},
        {"张三 北京市", "张三 北京市"},
        {"it's", "it\\'s"},
        {"a\\b", "a\\\\b"},
        {"l1\r\nl2", "l1\\r\\nl2"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},
        {"\xE2\x80\xA7", "\xE2\x80\xA7"},  // a neighbour of the line separators stays
        {std::string("\0\t\x1f\x7f", 4), "\\x00\\x09\\x1F\\x7F"},
        {"\"</script>", "\"</script>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(qelvanto::escape_script_text(in), out) << in;
}

}  // namespace
