// Base64 of the identity card's photo.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "plugin/base64.hpp"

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

}  // namespace
