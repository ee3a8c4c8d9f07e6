// The USB key's members through the page host: the built plug-in linked at load time with the
// stand-in key library (FT_ET99_API.so) beside it, the key played from a QV_DEVICE_SIM folder of
// each test's own, and its settings in the user's usbkey.ini.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <filesystem>

#include "device_page.hpp"

using pagehost::Value;

namespace {

const char* const kKey = "00112233445566778899aabbccddeeff0102";  // slot 1, hex

// The reference digest, by OpenSSL, as 32 lower-case hex digits. The key's length is passed
// explicitly because a key may hold zero bytes; kKey begins with one.
std::string hmac_md5(const std::string& key, const std::string& text) {
    unsigned char d[16];
    unsigned int n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), d, &n);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // High half of the byte first: 0xAB gives "ab".
    for (unsigned i = 0; i < n; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
    return s;
}

// Takes two digits a step, so "0102" gives the bytes 1 and 2. The input must be hex of even
// length: an odd last digit would become a byte of its own, and std::stoi throws where it finds no
// digit.
std::string unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// The key plugged in, with the deployment's settings in the user's file (mode 0600).
void plug_in(plugintest::DeviceRig& page, const std::string& product_id = "1A2B3C4D",
             const std::string& pin = "00112233AABBCCDD") {
    plugintest::write_bytes(page.sim + "/usbkey/token", "product_id=" + product_id + "\nuser_pin=" + pin +
                                                            "\nserial=AB01020304050607\nhmac_key=" + kKey + "\n");
}
// The mode is set after the write because the file must exist by then, and it replaces whatever
// the umask left. Pass another mode only to test the warning.
void key_settings(plugintest::DeviceRig& page, const std::string& text, mode_t mode = 0600) {
    const std::string path = page.folder.config + "/qelvanto/usbkey.ini";
    plugintest::write_bytes(path, text);
    ::chmod(path.c_str(), mode);
}
// Must name the same product id and PIN as plug_in's defaults, or the cases that expect a digest
// get "0".
const char* const kSettings = "[UsbKey]\nProductId=1A2B3C4D\nUserPin=00112233AABBCCDD\n";

class UsbKeyTest : public plugintest::DevicePage {
protected:
    // The token and the settings are both in place before the page starts.
    void SetUp() override {
        plug_in(*this);
        key_settings(*this, kSettings);
        start();
    }
    std::string digest(const std::string& challenge) {
        return call("GetHmacMd5Code", {Value::str(challenge)}).s;
    }
    // Text first, then key, the reverse of hmac_md5's order.
    std::string soft(const std::string& text, const std::string& key) {
        return call("GetSoftHmacMd5", {Value::str(text), Value::str(key)}).s;
    }
};

TEST_F(UsbKeyTest, SerialNumberInLowerCaseHexWithTheTokenOpenedEachTime) {
    EXPECT_EQ(get("GetUsbKeySN").s, "ab01020304050607");
    EXPECT_EQ(get("GetUsbKeySN").s, "ab01020304050607");
    // Two open handles in the log show that the second read opened the token again instead of
    // reusing the first handle.
    EXPECT_EQ(count("usbkey", "et_OpenToken 1A2B3C4D 1 (open handles 2) = 0"), 1u);
}

TEST_F(UsbKeyTest, TokenDigestIsHmacMd5UnderTheSlotKeyForChallengesUpTo15Bytes) {
    const std::string key = unhex(kKey);
    for (const std::string challenge : {"", "1234567890", "abcdefghijklmno"}) {
        SCOPED_TRACE(challenge);
        const std::string d = digest(challenge);
        // Tells a digest from the one-character failure answer "0".
        EXPECT_EQ(d.size(), 32u);
        EXPECT_EQ(d, hmac_md5(key, challenge));
    }
    // One byte more is refused, not cut: a cut challenge would be answered for another text.
    const size_t digests = count("usbkey", "et_HMAC_MD5");
    EXPECT_EQ(digest("abcdefghijklmnop"), "0");
    // An unchanged count means the 16-byte challenge was turned down before the token was asked.
    EXPECT_EQ(count("usbkey", "et_HMAC_MD5"), digests);
}

TEST_F(UsbKeyTest, SoftwareDigestAnswersRfc2202AndTakes32BytesEach) {
    struct Case {
        std::string key, text;
        const char* digest;
    };
    const Case rfc2202[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    };
    for (const Case& c : rfc2202) EXPECT_EQ(soft(c.text, c.key), c.digest) << c.text;

    // Both at the limit of 32 bytes; after that, one byte more on either side alone is enough for
    // "0".
    const std::string t32(32, 't'), k32(32, 'k');
    EXPECT_EQ(soft(t32, k32), hmac_md5(k32, t32));
    EXPECT_EQ(soft(t32 + "t", k32), "0");
    EXPECT_EQ(soft(t32, k32 + "k"), "0");
    EXPECT_EQ(count("usbkey", "et_OpenToken"), 0u);  // no key is needed
}

TEST(UsbKey, EveryFailureAnswersZero) {
    // Each row spoils one thing in a setup that otherwise works.
    struct Row {
        const char* what;
        bool plugged, device_folder;
        std::string settings;
        const char* serial;  // the serial number needs no PIN
    };
    const Row rows[] = {
        {"no key plugged in", false, true, kSettings, "0"},
        {"no simulated devices", true, false, kSettings, "0"},
        {"another product id", true, true, "[UsbKey]\nProductId=FFFFFFFF\nUserPin=00112233AABBCCDD\n", "0"},
        {"wrong PIN", true, true, "[UsbKey]\nProductId=1A2B3C4D\nUserPin=0011223300000000\n", "ab01020304050607"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        plugintest::DeviceRig page;
        if (r.plugged) plug_in(page);
        // The token file is still written for this row; only the variable that leads to its folder
        // is gone.
        if (!r.device_folder) ::unsetenv("QV_DEVICE_SIM");
        key_settings(page, r.settings);
        page.start();
        EXPECT_EQ(page.get("GetUsbKeySN").s, r.serial);
        // "0" in every row, also with the wrong PIN, where the serial number can still be read.
        EXPECT_EQ(page.call("GetHmacMd5Code", {Value::str("123")}).s, "0");
    }
}

TEST(UsbKey, SettingsFileDefaultsAndAWarningWhenOthersMayReadIt) {
    {
        // No file: the counter's own product id and PIN.
        plugintest::DeviceRig page;
        // The token carries another id and PIN than kSettings, so a correct digest shows that both
        // defaults were used.
        plug_in(page, "4B29E6D1", "5E66F7C888453799");
        page.start();
        EXPECT_EQ(page.call("GetHmacMd5Code", {Value::str("9")}).s, hmac_md5(unhex(kKey), "9"));
    }
    plugintest::DeviceRig page;
    plug_in(page);
    key_settings(page, kSettings, 0644);
    page.start();
    ::testing::internal::CaptureStderr();
    // Capturing began after start(), so the warning has to come from these calls. It does not stop
    // them: both still give their normal answers.
    EXPECT_EQ(page.get("GetUsbKeySN").s, "ab01020304050607");
    EXPECT_EQ(page.call("GetHmacMd5Code", {Value::str("9")}).s, hmac_md5(unhex(kKey), "9"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("usbkey.ini can be read by other users"), std::string::npos) << err;
    // Searches on from just past the first mention. Without any warning npos + 1 wraps to 0 and
    // this check passes, so it relies on the one above.
    EXPECT_EQ(err.find("usbkey.ini", err.find("usbkey.ini") + 1), std::string::npos) << "warned once";
    // The warning may name the file, but neither the product id nor the PIN in it.
    EXPECT_EQ(err.find("1A2B3C4D"), std::string::npos);
    EXPECT_EQ(err.find("00112233AABBCCDD"), std::string::npos);
}

}  // namespace
