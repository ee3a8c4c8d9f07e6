// The visual-card printer's page methods through the page host: the built plug-in with the
// stand-in printer library (CT_ReWrite.so) beside it, the printer played from a QV_DEVICE_SIM
// folder of each test's own.
#include <filesystem>

#include "device_page.hpp"

using pagehost::Value;

namespace {

const char* const kDev = "visualcard";

class VisualCardTest : public plugintest::DevicePage {
protected:
    void SetUp() override { plugintest::write_bytes(dir() + "/device", "78600273\n"); }
    std::string dir() const { return sim + "/visualcard"; }
    void put_card(const std::string& stripe) { plugintest::write_bytes(dir() + "/card", stripe); }
    std::string card() const { return plugintest::read_bytes(dir() + "/card"); }
    // The time stamp of the first call that begins with the prefix, -1 if none.
    long long stamp(const std::string& prefix, size_t nth = 0) const {
        for (const auto& [t, l] : stamped_calls(kDev))
            if (l.rfind(prefix, 0) == 0 && nth-- == 0) return t;
        return -1;
    }
};

TEST(VisualCardConnect, ConnectsByTheSettingOrFailsWithoutStarting) {
    struct Row {
        const char* what;
        std::string device, setting, results;
        bool remove_library, started;
        const char* connect_call;
    };
    const Row rows[] = {
        {"default name", "78600273", "", "", false, true, "ReWriteConnect 78600273 = 32257"},
        {"name from the settings", "CT-01", "VisualCardDevice=CT-01\n", "", false, true, "ReWriteConnect CT-01 = 32257"},
        {"no printer of that name", "CT-02", "", "", false, false, "ReWriteConnect 78600273 = 0"},
        {"start-up fails", "78600273", "", "ReWriteStartUp=-1\n", false, false, "ReWriteConnect 78600273 = 32257"},
        {"clearing fails", "78600273", "", "P_ReWriteClear=-1\n", false, false, "ReWriteConnect 78600273 = 32257"},
        {"library missing", "78600273", "", "", true, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        plugintest::DeviceRig page;
        const std::string dir = page.sim + "/visualcard";
        plugintest::write_bytes(dir + "/device", r.device + "\n");
        plugintest::write_bytes(dir + "/card", "1");
        if (!r.results.empty()) plugintest::write_bytes(dir + "/results", r.results);
        if (!r.setting.empty()) page.settings(r.setting);
        if (r.remove_library) std::filesystem::remove(page.folder.dir + "/CT_ReWrite.so");
        page.start();
        EXPECT_EQ(page.call("VisualCardIn").text(), r.started ? "true" : "false");
        if (r.connect_call) {
            EXPECT_EQ(page.calls("visualcard").at(0), r.connect_call);
        }
        if (r.started) {
            // Connected already: the next operation neither connects nor starts up again.
            ASSERT_TRUE(page.wait_calls("visualcard", "ReWriteWaitForCard 7e01 = 0"));
            EXPECT_EQ(page.call("VisualCardIn").text(), "true");
            ASSERT_TRUE(page.wait_calls("visualcard", "ReWriteWaitForCard 7e01 = 0", 2));
            EXPECT_EQ(page.count("visualcard", "ReWriteConnect"), 1u);
            EXPECT_EQ(page.count("visualcard", "ReWriteStartUp"), 1u);
        } else {
            page.host.pump(100);
            EXPECT_EQ(page.count("visualcard", "ReWriteWaitForCard"), 0u);
        }
    }
}

TEST_F(VisualCardTest, ReadFiresTheStripeOfTheCard) {
    put_card("12345");
    start();
    EXPECT_EQ(call("ReadVisualCard").text(), "true");
    ASSERT_TRUE(host.wait("onreadcompleted", 20000));
    EXPECT_EQ(texts("onreadcompleted"), std::vector<std::string>{"12345"});

    struct Row {
        std::string stripe, results;
        const char* event;  // nullptr: none
    };
    const std::string long_stripe(120, '7');
    const std::string cut(99, '7');
    const Row rows[] = {
        {"", "", nullptr},                                   // an empty track
        {"888", "ReWriteReadMagnetic=-1\n", nullptr},        // a failing read
        {long_stripe, "", cut.c_str()},                      // no more than 99 bytes
        {"12'3\\4", "", "12\\'3\\\\4"},                      // safe in the page's string literal
        {"\xBF\xA8", "", "卡"},                              // the printer's code page
    };
    size_t reads = 1, events = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stripe);
        put_card(r.stripe);
        std::filesystem::remove(dir() + "/results");
        if (!r.results.empty()) plugintest::write_bytes(dir() + "/results", r.results);
        EXPECT_EQ(call("ReadVisualCard").text(), "true");
        ASSERT_TRUE(wait_calls(kDev, "ReWriteReadMagnetic", ++reads));
        if (r.event) {
            ASSERT_TRUE(host.wait("onreadcompleted", 20000));
            ++events;
            EXPECT_EQ(texts("onreadcompleted").back(), r.event);
        }
        host.pump(100);
        EXPECT_EQ(texts("onreadcompleted").size(), events);
    }
}

TEST_F(VisualCardTest, WaitForCardAndWriteGivesTheTrackAndTheLength) {
    start();
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str("6789")}).text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWaitForCard 7e01 waiting"));
    put_card("");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWriteMagnetic"));
    EXPECT_EQ(calls(kDev).back(), "ReWriteWriteMagnetic 7e01 track=8 length=4 text=6789 = 0");
    EXPECT_EQ(card(), "6789");

    // Bytes in the printer's code page: two characters, four bytes.
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str("卡号")}).text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWriteMagnetic", 2));
    EXPECT_EQ(calls(kDev).back(), "ReWriteWriteMagnetic 7e01 track=8 length=4 text=\xBF\xA8\xBA\xC5 = 0");

    // 49 bytes fit; a longer number, or one the code page cannot hold, starts nothing.
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str(std::string(49, '1'))}).text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWriteMagnetic", 3));
    EXPECT_EQ(card(), std::string(49, '1'));
    const size_t waits = count(kDev, "ReWriteWaitForCard");
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str(std::string(50, '1'))}).text(), "false");
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str("1\xF0\x9F\x98\x80")}).text(), "false");
    EXPECT_EQ(call("WriteVisualCard", {Value::str(std::string(50, '1'))}).text(), "false");
    host.pump(100);
    EXPECT_EQ(count(kDev, "ReWriteWaitForCard"), waits);
    EXPECT_EQ(card(), std::string(49, '1'));
}

TEST_F(VisualCardTest, WriteVisualCardWritesAtOnceAndAnswersTheLibrarysResult) {
    settings("VisualCardTrack=2\n");
    start();
    EXPECT_EQ(call("WriteVisualCard", {Value::str("123")}).text(), "false");  // no card in
    put_card("000");
    EXPECT_EQ(call("WriteVisualCard", {Value::str("123")}).text(), "true");
    EXPECT_EQ(card(), "123");
    EXPECT_EQ(calls(kDev).back(), "ReWriteWriteMagnetic 7e01 track=2 length=3 text=123 = 0");
    EXPECT_EQ(count(kDev, "ReWriteWaitForCard"), 0u);
}

TEST_F(VisualCardTest, WatchdogCancelsOnlyAWaitThatGotNoCardInItsOwnTime) {
    settings("VisualCardCancelTime=3\n");
    put_card("0000");
    start();
    // An operation that gets its card at once is never cancelled.
    EXPECT_EQ(call("VisualCardIn").text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWaitForCard 7e01 = 0"));
    call("VisualCardOut");
    EXPECT_EQ(count(kDev, "ReWriteDisConnect 7e01 = 0"), 1u);
    host.pump(1500);

    // A second one with no card: only its own time-out cancels its wait, and then it writes
    // nothing even when a card comes later.
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str("5555")}).text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteCardCancel"));
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWaitForCard 7e02 = -4"));
    // The operation starts once its connect has cleared the printer (the wait itself may
    // begin later on a loaded machine).
    const long long began = stamp("P_ReWriteClear", 1);
    const long long cancelled = stamp("ReWriteCardCancel");
    ASSERT_GE(began, 0);
    // 3 s from the operation's start, never the first one's time: the first cancel is this
    // wait's (the watchdog repeats it should the wait not end within its retry time).
    EXPECT_GE(cancelled - began, 2500);
    put_card("0000");
    host.pump(500);
    EXPECT_EQ(count(kDev, "ReWriteWriteMagnetic"), 0u);
    EXPECT_EQ(card(), "0000");

    // The printer goes on with the next operation.
    EXPECT_EQ(call("ReadVisualCard").text(), "true");
    ASSERT_TRUE(host.wait("onreadcompleted", 20000));
    EXPECT_EQ(texts("onreadcompleted"), std::vector<std::string>{"0000"});
}

TEST_F(VisualCardTest, BackToBackOperationsKeepTheirOwnTexts) {
    // Each operation's cancel time runs from its start, the last one's while the three before
    // it wait and run; at the test's time scale the default would be one second of real time.
    settings("VisualCardCancelTime=3600\n");
    start();
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str("1111")}).text(), "true");
    EXPECT_EQ(call("ReadVisualCard").text(), "true");
    EXPECT_EQ(call("WaitForCardAndWriteCard", {Value::str("2222")}).text(), "true");
    EXPECT_EQ(call("ReadVisualCard").text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWaitForCard 7e01 waiting"));
    put_card("0000");
    ASSERT_TRUE(host.wait("onreadcompleted", 20000));
    ASSERT_TRUE(host.wait("onreadcompleted", 20000));
    EXPECT_EQ(texts("onreadcompleted"), (std::vector<std::string>{"1111", "2222"}));
    EXPECT_EQ(card(), "2222");
    EXPECT_EQ(count(kDev, "ReWriteCardCancel"), 0u);
    // One card wait at a time, in the order the page asked.
    EXPECT_EQ(count(kDev, "ReWriteWaitForCard 7e01 waiting"), 4u);
}

TEST_F(VisualCardTest, GivingBackDisconnectsOnlyWhenTheCardCameOut) {
    put_card("42");
    start();
    call("VisualCardOut");  // not connected: nothing
    EXPECT_TRUE(calls(kDev).empty());

    plugintest::write_bytes(dir() + "/results", "ReWriteCardOut=-1\n");
    EXPECT_EQ(call("VisualCardIn").text(), "true");
    ASSERT_TRUE(wait_calls(kDev, "ReWriteWaitForCard 7e01 = 0"));
    call("VisualCardOut");
    EXPECT_EQ(count(kDev, "ReWriteDisConnect"), 0u);
    // Still connected: the next operation uses the same handle.
    std::filesystem::remove(dir() + "/results");
    EXPECT_EQ(call("ReadVisualCard").text(), "true");
    ASSERT_TRUE(host.wait("onreadcompleted", 20000));
    EXPECT_EQ(count(kDev, "ReWriteConnect"), 1u);
    call("VisualCardOut");
    EXPECT_EQ(count(kDev, "ReWriteDisConnect 7e01 = 0"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir() + "/card"));
    EXPECT_EQ(plugintest::read_bytes(dir() + "/out"), "42");
}

}  // namespace
