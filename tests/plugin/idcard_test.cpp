// Identity-card reads through the page host: the built plug-in with the stand-in reader
// (termb.so) beside it, the card played from a QV_DEVICE_SIM folder of each test's own.
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "device_page.hpp"

using pagehost::Value;

namespace {

// GBK, as the reader gives the fields.
const std::string kMan = "\xC4\xD0", kWoman = "\xC5\xAE";
const std::string kName = "\xD5\xC5\xC8\xFD";                    // 张三
const std::string kNation = "\xBA\xBA";                          // 汉
const std::string kAddress = "\xB1\xB1\xBE\xA9\xCA\xD0";         // 北京市
const std::string kId = "11010119800102001X";

std::string photo_bytes(size_t n) {
    std::string s = "BM";
    std::mt19937 rng(7);
    while (s.size() < n) s += static_cast<char>(rng() & 0xFF);
    return s;
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

class IdCardTest : public plugintest::DevicePage {
protected:
    void SetUp() override { plugintest::write_bytes(dir() + "/port", "1001\n"); }
    std::string dir() const { return sim + "/idcard"; }
    void put_card(const std::string& sex, const std::string& birthday, const std::string& address,
                  const std::string& photo) {
        plugintest::write_bytes(dir() + "/card", "IDCode=" + kId + "\nName=" + kName + "\nSex=" + sex +
                                                     "\nNation=" + kNation + "\nBirthday=" + birthday +
                                                     "\nAddress=" + address + "\n");
        if (photo.empty())
            std::filesystem::remove(dir() + "/photo.bmp");
        else
            plugintest::write_bytes(dir() + "/photo.bmp", photo);
    }
    void take_card() { std::filesystem::remove(dir() + "/card"); }
    // One read that found the card: its event's text.
    std::string read(const char* method) {
        const size_t before = texts("onreadidcardcompleted").size();
        EXPECT_EQ(call(method).text(), "true") << method;
        EXPECT_TRUE(host.wait("onreadidcardcompleted", 20000)) << method;
        auto all = texts("onreadidcardcompleted");
        return all.size() > before ? all.back() : "";
    }
};

TEST_F(IdCardTest, InfoTextOfAFixtureCard) {
    const std::string photo = photo_bytes(38912);
    put_card(kMan, "19800102", kAddress, photo);
    start();
    const std::string text = read("ReadIdCardInfo");
    const std::string photo64 = base64(photo);
    ASSERT_EQ(photo64.size(), 51884u);
    EXPECT_EQ(text, "{ CardId:'" + kId + "',TrueName:'张三',Sex:'1',Nation:'汉',Birthday:'1980-01-02',Address:'北京市',IdCard:'" +
                        kId + "',MemberPhoto:'" + photo64 + "',}");
    EXPECT_EQ(count("idcard", "InitComm 1001 = 0"), 1u);
    EXPECT_EQ(count("idcard", "CloseComm = 0"), 1u);
}

TEST_F(IdCardTest, SexBirthdayAndCardValuesInTheText) {
    struct Row {
        std::string sex, birthday, address;
        const char* expect;  // the text from Sex to Address
    };
    const Row rows[] = {
        {kWoman, "20011231", kAddress, "Sex:'2',Nation:'汉',Birthday:'2001-12-31',Address:'北京市',"},
        {"", "", "", "Sex:'2',Nation:'汉',Birthday:'--',Address:'',"},
        {kMan + "x", "1980", "a'b\\c\t\x01</script>",
         "Sex:'2',Nation:'汉',Birthday:'1980--',Address:'a\\'b\\\\c\\x09\\x01</script>',"},
        // Longer than the reader is asked for: cut at its buffer, never beyond.
        {kMan, "19800102", std::string(90, 'A'),
         "Sex:'1',Nation:'汉',Birthday:'1980-01-02',Address:'"},
    };
    start();
    for (const Row& r : rows) {
        put_card(r.sex, r.birthday, r.address, "");
        const std::string text = read("ReadIdCardInfo");
        const size_t from = text.find("Sex:");
        const size_t to = text.find("IdCard:");
        ASSERT_NE(from, std::string::npos) << text;
        ASSERT_NE(to, std::string::npos) << text;
        const std::string middle = text.substr(from, to - from);
        if (r.address.size() == 90)
            EXPECT_EQ(middle, std::string(r.expect) + std::string(71, 'A') + "',");
        else
            EXPECT_EQ(middle, r.expect);
        EXPECT_NE(text.find(",MemberPhoto:'',}"), std::string::npos) << text;  // a card without a photo
    }
}

TEST_F(IdCardTest, CodeAndPhotoReads) {
    const std::string photo = photo_bytes(1000);
    put_card(kMan, "19800102", kAddress, photo);
    start();
    EXPECT_EQ(read("ReadIdCardCode"), kId);
    EXPECT_EQ(read("ReadIdCardPhoto"), base64(photo));

    // A card without a photo: the photo read closes the reader and tells the page nothing.
    put_card(kMan, "19800102", kAddress, "");
    EXPECT_EQ(call("ReadIdCardPhoto").text(), "true");
    ASSERT_TRUE(wait_calls("idcard", "CloseComm", 3));
    host.pump(200);
    EXPECT_EQ(texts("onreadidcardcompleted").size(), 2u);
    EXPECT_EQ(count("idcard", "InitComm"), 3u);
}

TEST_F(IdCardTest, NoCardWithinTheTriesClosesTheReaderOnceWithoutAnEvent) {
    start();
    EXPECT_EQ(call("ReadIdCardInfo").text(), "true");
    // One read at a time, whichever of the three asks.
    EXPECT_EQ(call("ReadIdCardCode").text(), "false");
    EXPECT_EQ(call("ReadIdCardPhoto").text(), "false");
    ASSERT_TRUE(wait_calls("idcard", "CloseComm"));
    host.pump(200);
    EXPECT_TRUE(texts("onreadidcardcompleted").empty());
    EXPECT_EQ(count("idcard", "Authenticate"), 100u);
    EXPECT_EQ(count("idcard", "InitComm"), 1u);
    EXPECT_EQ(count("idcard", "CloseComm"), 1u);
    // The reader is free again.
    put_card(kMan, "19800102", kAddress, "");
    EXPECT_EQ(read("ReadIdCardCode"), kId);
}

TEST(IdCardReader, NoReaderMeansFalseAndNoEvent) {
    struct Row {
        const char* what;
        std::string port_file, setting;
        bool remove_library;
    };
    const Row rows[] = {
        {"library missing", "1001", "", true},
        {"reader on another port", "1002", "", false},
        {"port setting names another port", "1001", "IdCardPortName=1003\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        plugintest::DeviceRig page;
        plugintest::write_bytes(page.sim + "/idcard/port", r.port_file);
        plugintest::write_bytes(page.sim + "/idcard/card", "IDCode=" + kId + "\n");
        if (!r.setting.empty()) page.settings(r.setting);
        if (r.remove_library) std::filesystem::remove(page.folder.dir + "/termb.so");
        page.start();
        EXPECT_EQ(page.call("ReadIdCardCode").text(), "false");
        // A failed open is closed again and lets the reader go: the next request opens again.
        EXPECT_EQ(page.call("ReadIdCardCode").text(), "false");
        page.host.pump(300);
        EXPECT_TRUE(page.host.events().empty());
        EXPECT_EQ(page.count("idcard", "Authenticate"), 0u);
        EXPECT_EQ(page.count("idcard", "InitComm"), r.remove_library ? 0u : 2u);
        EXPECT_EQ(page.count("idcard", "CloseComm"), r.remove_library ? 0u : 2u);
    }
}

TEST_F(IdCardTest, StopThenANewReadNeverSharesTheReader) {
    start();
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(call("ReadIdCardInfo").text(), "true");
        call("StopReadIdCard");
        // Started at once: the old loop has let the reader go.
        EXPECT_EQ(call("ReadIdCardCode").text(), "true") << round;
        call("StopReadIdCard");
    }
    // The card is on the reader before the last read starts: at the tests' time scale a read
    // waits half a second of real time for one. A stopped loop that had not let go would
    // read it too, and the one event below would not be alone.
    put_card(kMan, "19800102", kAddress, "");
    EXPECT_EQ(call("ReadIdCardCode").text(), "true");
    ASSERT_TRUE(host.wait("onreadidcardcompleted", 20000));
    host.pump(200);
    EXPECT_EQ(texts("onreadidcardcompleted"), std::vector<std::string>{kId});
    // Every open was closed before the next one: never two loops on the reader.
    int open = 0;
    for (const auto& l : calls("idcard")) {
        if (l.rfind("InitComm", 0) == 0) {
            EXPECT_EQ(l, "InitComm 1001 = 0");
            EXPECT_EQ(open++, 0);
        }
        if (l.rfind("CloseComm", 0) == 0) open--;
    }
    EXPECT_EQ(open, 0);
    EXPECT_EQ(count("idcard", "InitComm"), 11u);
}

TEST_F(IdCardTest, AStopFromAnotherPageEndsTheRead) {
    start();
    ASSERT_TRUE(host.embed());  // a second object on the page
    ASSERT_TRUE(host.select(0));
    EXPECT_EQ(call("ReadIdCardInfo").text(), "true");
    ASSERT_TRUE(host.select(1));
    EXPECT_EQ(call("ReadIdCardInfo").text(), "false");  // one reader for the process
    call("StopReadIdCard");
    EXPECT_EQ(call("ReadIdCardInfo").text(), "true");
    call("StopReadIdCard");
    ASSERT_TRUE(wait_calls("idcard", "CloseComm", 2));
}

}  // namespace
