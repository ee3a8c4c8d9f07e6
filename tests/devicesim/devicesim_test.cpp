// The stand-in device libraries driven through their C interfaces, each from a private copy
// with a device folder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "outside/CT_ReWrite.h"
#include "outside/FT_ET99_API.h"
#include "outside/termb.h"
#include "stand_in.hpp"

using devsimtest::calls;
using devsimtest::read_bytes;
using devsimtest::StandIn;
using devsimtest::TempDir;
using devsimtest::write_bytes;

namespace {

#define BIND(lib, name) auto* name##_ = (lib).fn<decltype(::name)>(#name); ASSERT_NE(name##_, nullptr)

std::string hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Until the log has a line holding the text (bounded).
bool wait_for_line(const std::string& log, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (contains(calls(log), text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(StandIns, WithoutADeviceFolderNoDeviceIsThere) {
    TempDir tmp;
    StandIn termb(tmp, "termb", ""), rw(tmp, "CT_ReWrite", ""), et(tmp, "FT_ET99_API", "");
    ASSERT_TRUE(termb.loaded() && rw.loaded() && et.loaded());
    BIND(termb, InitComm);
    BIND(rw, ReWriteConnect);
    BIND(et, et_OpenToken);
    BIND(et, MD5_HMAC);
    EXPECT_LT(InitComm_(1001), 0);
    EXPECT_EQ(ReWriteConnect_("78600273"), 0);
    ET_HANDLE h = nullptr;
    EXPECT_NE(et_OpenToken_(&h, "1A2B3C4D", 1), 0);
    // The software digest needs no key.
    unsigned char work[33], digest[16];
    const char* text = "what do ya want for nothing?";
    ASSERT_EQ(MD5_HMAC_(reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)),
                        reinterpret_cast<const unsigned char*>("Jefe"), 4, work, digest),
              0);
    EXPECT_EQ(hex(digest, 16), "750c783e6ab0b503eaa86e310a5db738");
}

TEST(IdCardStandIn, ReadsTheCardOnItsPortWhileTheCardFileExists) {
    TempDir tmp;
    const std::string dev = tmp / "sim/idcard";
    write_bytes(dev + "/port", "1001\n");
    StandIn lib(tmp, "termb", tmp / "sim");
    BIND(lib, InitComm);
    BIND(lib, CloseComm);
    BIND(lib, Authenticate);
    BIND(lib, Read_Content);
    BIND(lib, GetPeopleName);
    BIND(lib, GetPeopleAddress);
    BIND(lib, GetPhotoBMP);

    EXPECT_LT(InitComm_(1002), 0);  // no reader there
    ASSERT_EQ(InitComm_(1001), 0);
    EXPECT_LT(InitComm_(1001), 0);  // held already
    EXPECT_LT(Authenticate_(), 0);  // no card yet

    const std::string name = "\xD5\xC5\xC8\xFD";  // GBK
    const std::string address(80, 'A');           // longer than a caller's buffer of 71
    write_bytes(dev + "/card", "IDCode=110101198001020011\nName=" + name + "\r\nAddress=" + address + "\n");
    write_bytes(dev + "/photo.bmp", "BM\x01\x02");
    ASSERT_EQ(Authenticate_(), 0);
    ASSERT_EQ(Read_Content_(1), 0);

    char buf[100];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetPeopleName_(buf, 31), 4);
    EXPECT_EQ(std::string(buf, 4), name);
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetPeopleAddress_(buf, 71), 71);
    EXPECT_EQ(buf[71], '#');  // nothing past the size it was given
    EXPECT_EQ(GetPhotoBMP_(buf, 38912), 4);

    EXPECT_EQ(CloseComm_(), 0);
    EXPECT_LT(CloseComm_(), 0);
    EXPECT_EQ(GetPeopleName_(buf, 31), 0);  // nothing once closed
    const auto log = calls(dev + "/calls.log");
    EXPECT_TRUE(contains(log, "InitComm 1002 = -1"));
    EXPECT_TRUE(contains(log, "Read_Content 1 = 0"));
}

class VisualCardStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(dev + "/device", "78600273\n");
        lib = std::make_unique<StandIn>(tmp, "CT_ReWrite", tmp / "sim");
        ASSERT_TRUE(lib->loaded());
    }
    TempDir tmp;
    const std::string dev = tmp / "sim/visualcard";
    std::unique_ptr<StandIn> lib;
};

TEST_F(VisualCardStandIn, CardWaitEndsOnACardOrACancelAndTellsThemApart) {
    BIND(*lib, ReWriteConnect);
    BIND(*lib, ReWriteWaitForCard);
    BIND(*lib, ReWriteCardCancel);
    EXPECT_EQ(ReWriteConnect_("00000000"), 0);
    const RwDev d = ReWriteConnect_("78600273");
    ASSERT_NE(d, 0);
    const std::string log = dev + "/calls.log";

    std::atomic<int> got{99};
    std::thread waiter([&] { got = ReWriteWaitForCard_(d); });
    ASSERT_TRUE(wait_for_line(log, "waiting"));
    write_bytes(dev + "/card", "12345\n");
    waiter.join();
    const int card = got;
    EXPECT_EQ(card, 0);

    std::filesystem::remove(dev + "/card");
    std::filesystem::remove(log);
    waiter = std::thread([&] { got = ReWriteWaitForCard_(d); });
    ASSERT_TRUE(wait_for_line(log, "waiting"));
    EXPECT_EQ(ReWriteCardCancel_(d), 0);
    waiter.join();
    EXPECT_NE(got.load(), card);

    // A cancel with no wait in progress is not kept for the next wait.
    EXPECT_EQ(ReWriteCardCancel_(d), 0);
    EXPECT_TRUE(contains(calls(log), "(no wait)"));
    write_bytes(dev + "/card", "1");
    EXPECT_EQ(ReWriteWaitForCard_(d), card);
}

TEST_F(VisualCardStandIn, StripeImagesAndGivingTheCardBack) {
    BIND(*lib, ReWriteConnect);
    BIND(*lib, ReWriteReadMagnetic);
    BIND(*lib, ReWriteWriteMagnetic);
    BIND(*lib, P_ReWriteImageOut);
    BIND(*lib, P_ReWritePrint);
    BIND(*lib, ReWritePrint);
    BIND(*lib, ReWriteCardOut);
    BIND(*lib, ReWriteDisConnect);
    const RwDev d = ReWriteConnect_("78600273");
    ASSERT_NE(d, 0);

    int track = 8, length = -1;
    char buf[256];
    EXPECT_NE(ReWriteReadMagnetic_(d, &track, &length, buf), 0);  // no card
    write_bytes(dev + "/card", "12345\n");
    ASSERT_EQ(ReWriteReadMagnetic_(d, &track, &length, buf), 0);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(buf, "12345");
    ASSERT_EQ(ReWriteWriteMagnetic_(d, 8, 4, "6789xx"), 0);
    EXPECT_EQ(read_bytes(dev + "/card"), "6789");

    EXPECT_NE(P_ReWriteImageOut_(0, 0, (tmp / "missing.bmp").c_str()), 0);
    const std::string image = "BM" + std::string(60, '\x7f');
    write_bytes(tmp / "card.bmp", image);
    ASSERT_EQ(P_ReWriteImageOut_(3, 9, (tmp / "card.bmp").c_str()), 0);
    ASSERT_EQ(P_ReWritePrint_(d), 0);
    ASSERT_EQ(ReWritePrint_(d), 0);
    EXPECT_EQ(read_bytes(dev + "/printed/001.bmp"), image);

    write_bytes(dev + "/results", "P_ReWritePrint=-7\n");
    EXPECT_EQ(P_ReWritePrint_(d), -7);

    ASSERT_EQ(ReWriteCardOut_(d), 0);
    EXPECT_FALSE(std::filesystem::exists(dev + "/card"));
    EXPECT_EQ(read_bytes(dev + "/out"), "6789");
    EXPECT_EQ(ReWriteDisConnect_(d), 0);
    EXPECT_NE(ReWriteWriteMagnetic_(d, 8, 1, "1"), 0);  // the handle is gone
    const auto log = calls(dev + "/calls.log");
    EXPECT_TRUE(contains(log, "P_ReWriteImageOut 3 9 "));
    EXPECT_TRUE(contains(log, "ReWriteWriteMagnetic 7e01 track=8 length=4 text=6789 = 0"));
}

class UsbKeyStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(dev + "/token",
              "product_id=1A2B3C4D\nuser_pin=00112233AABBCCDD\nserial=ab01020304050607\n"
              "hmac_key=0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b\n");
        lib = std::make_unique<StandIn>(tmp, "FT_ET99_API", tmp / "sim");
        ASSERT_TRUE(lib->loaded());
    }
    TempDir tmp;
    const std::string dev = tmp / "sim/usbkey";
    std::unique_ptr<StandIn> lib;
};

TEST_F(UsbKeyStandIn, AnswersForItsProductIdAndPinWhilePluggedIn) {
    BIND(*lib, et_OpenToken);
    BIND(*lib, et_GetSN);
    BIND(*lib, et_Verify);
    BIND(*lib, et_HMAC_MD5);
    ET_HANDLE h = nullptr;
    EXPECT_NE(et_OpenToken_(&h, "FFFFFFFF", 1), 0);
    ASSERT_EQ(et_OpenToken_(&h, "1A2B3C4D", 1), 0);
    unsigned char sn[8];
    ASSERT_EQ(et_GetSN_(h, sn), 0);
    EXPECT_EQ(hex(sn, 8), "ab01020304050607");

    const auto* text = reinterpret_cast<const unsigned char*>("Hi There");
    unsigned char digest[16];
    EXPECT_NE(et_HMAC_MD5_(h, 1, 8, text, digest), 0);  // PIN not verified
    EXPECT_NE(et_Verify_(h, 0, "00112233AABBCCDE"), 0);
    ASSERT_EQ(et_Verify_(h, 0, "00112233AABBCCDD"), 0);
    ASSERT_EQ(et_HMAC_MD5_(h, 1, 8, text, digest), 0);
    EXPECT_EQ(hex(digest, 16), "9294727a3638bb1c13f48ef8158bfc9d");  // RFC 2202 case 1
    EXPECT_NE(et_HMAC_MD5_(h, 2, 8, text, digest), 0);                // no key in slot 2

    ET_HANDLE second = nullptr;
    ASSERT_EQ(et_OpenToken_(&second, "1a2b3c4d", 1), 0);
    std::filesystem::remove(dev + "/token");  // unplugged
    EXPECT_NE(et_GetSN_(h, sn), 0);
    EXPECT_NE(et_OpenToken_(&h, "1A2B3C4D", 1), 0);

    const std::string log = read_bytes(dev + "/calls.log");
    EXPECT_NE(log.find("(open handles 2)"), std::string::npos);
    EXPECT_EQ(log.find("00112233"), std::string::npos);  // never a PIN
}

TEST_F(UsbKeyStandIn, SoftwareDigestIsHmacMd5OfRfc2202) {
    BIND(*lib, MD5_HMAC);
    struct Case {
        std::string key, data;
        const char* digest;
    };
    const Case cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) {
        unsigned char work[33], digest[16];
        ASSERT_EQ(MD5_HMAC_(reinterpret_cast<const unsigned char*>(c.data.data()), static_cast<int>(c.data.size()),
                            reinterpret_cast<const unsigned char*>(c.key.data()), static_cast<int>(c.key.size()),
                            work, digest),
                  0);
        EXPECT_EQ(hex(digest, 16), c.digest) << c.data;
    }
}

}  // namespace
