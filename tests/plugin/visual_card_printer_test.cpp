// The card printer object that the printing and settings code use: print image, print mode
// and shutdown, over the stand-in printer library copied into a program folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "device_page.hpp"
#include "plugin/visual_card_printer.hpp"

using qelvanto::VisualCardPrinter;

namespace qelvanto {
const char* browser_program() { return "/bin/true"; }
}  // namespace qelvanto

namespace {

// A print's outcome, handed over from the printer's thread.
class Outcome {
public:
    VisualCardPrinter::PrintDone callback() {
        return [this](bool printed) {
            std::lock_guard<std::mutex> lk(m_);
            ++calls_;
            printed_ = printed;
            cv_.notify_all();
        };
    }
    std::optional<bool> wait() {
        std::unique_lock<std::mutex> lk(m_);
        if (!cv_.wait_for(lk, std::chrono::seconds(20), [&] { return calls_ > 0; })) return std::nullopt;
        return printed_;
    }
    int calls() {
        std::lock_guard<std::mutex> lk(m_);
        return calls_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int calls_ = 0;
    bool printed_ = false;
};

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QV_DEVICE_SIM", (folder.root + "/sim").c_str(), 1);
        plugintest::write_bytes(dir + "/device", "78600273\n");
        plugintest::write_bytes(image, "BM" + std::string(100, '\x11'));
    }
    std::unique_ptr<VisualCardPrinter> make(const std::string& settings = "") {
        plugintest::write_bytes(folder.dir + "/Config.ini", "[Parameter]\n" + settings);
        return std::make_unique<VisualCardPrinter>(folder.dir, folder.dir + "/Config.ini",
                                                   [](const std::string&) {});
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream in(plugintest::read_bytes(dir + "/calls.log"));
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& l : calls()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool wait_calls(const std::string& prefix, size_t n = 1) const {
        for (int i = 0; i < 2000 && count(prefix) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count(prefix) >= n;
    }

    plugintest::ProgramFolder folder;
    const std::string dir = folder.root + "/sim/visualcard";
    const std::string image = folder.root + "/print.bmp";
};

TEST_F(PrinterTest, PrintImageReportsEachFailingStepAndGivesBackOnlyAPrintedCard) {
    struct Row {
        const char* results;
        bool printed;
    };
    const Row rows[] = {
        {"", true},
        {"P_ReWriteImageOut=-1\n", false},
        {"P_ReWritePrint=-1\n", false},
        {"ReWritePrint=-1\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.results);
        std::filesystem::remove_all(dir + "/printed");
        std::filesystem::remove(dir + "/calls.log");
        plugintest::write_bytes(dir + "/results", r.results);
        plugintest::write_bytes(dir + "/card", "1");
        auto printer = make("VisualCardPrintStartPoint=3\nVisualCardPrintEndPoint=40\n");
        Outcome outcome;
        ASSERT_TRUE(printer->print_image(image, outcome.callback()));
        EXPECT_EQ(outcome.wait(), std::optional<bool>(r.printed));
        EXPECT_EQ(count("P_ReWriteImageOut 3 40 " + image), 1u);
        EXPECT_EQ(std::filesystem::exists(dir + "/printed/001.bmp"), r.printed);
        EXPECT_EQ(count("ReWriteCardOut"), r.printed ? 1u : 0u);
        EXPECT_EQ(count("ReWriteDisConnect"), r.printed ? 1u : 0u);
        EXPECT_EQ(printer->connected(), !r.printed);
        printer->shutdown();
        EXPECT_EQ(outcome.calls(), 1);
        EXPECT_EQ(count("ReWriteCardCancel"), 0u);
    }
    EXPECT_EQ(plugintest::read_bytes(dir + "/card"), "1");  // the last card was not given back
}

// The cancel time of a queued operation runs from its start; these tests wait on the
// printer's thread and would otherwise race the watchdog on a loaded machine.
constexpr const char* kNoWatchdog = "VisualCardCancelTime=3600\n";

TEST_F(PrinterTest, APrintAndAWriteOneAfterTheOtherKeepTheirOwnTexts) {
    auto printer = make(kNoWatchdog);
    Outcome outcome;
    ASSERT_TRUE(printer->print_image(image, outcome.callback()));
    ASSERT_TRUE(printer->wait_and_write("2222"));
    plugintest::write_bytes(dir + "/card", "0000");
    EXPECT_EQ(outcome.wait(), std::optional<bool>(true));
    // The print gave its card back; the write waits for the next card and writes its own text.
    EXPECT_EQ(plugintest::read_bytes(dir + "/out"), "0000");
    ASSERT_TRUE(wait_calls("ReWriteWaitForCard 7e02 waiting"));
    plugintest::write_bytes(dir + "/card", "");
    ASSERT_TRUE(wait_calls("ReWriteWriteMagnetic"));
    EXPECT_EQ(plugintest::read_bytes(dir + "/card"), "2222");
    EXPECT_EQ(count("P_ReWriteImageOut 0 0 " + image), 1u);
}

TEST_F(PrinterTest, ConnectAndPrintModeForTheSettingsDialog) {
    auto printer = make("VisualCardPrintPower=3\nVisualCardErasePower=5\n");
    EXPECT_FALSE(printer->set_print_mode());  // not connected
    EXPECT_EQ(count("ReWriteSetPrintMode"), 0u);
    ASSERT_TRUE(printer->connect());
    ASSERT_TRUE(printer->set_print_mode());
    EXPECT_EQ(calls().back(), "ReWriteSetPrintMode 7e01 0 0 0 0 print=3 erase=5 0 0 0 0 = 0");
    // Connecting again starts the connected printer up again without a new handle.
    ASSERT_TRUE(printer->connect());
    EXPECT_EQ(count("ReWriteConnect"), 1u);
    EXPECT_EQ(count("ReWriteStartUp"), 2u);
    plugintest::write_bytes(dir + "/card", "1");
    printer->give_back();
    EXPECT_FALSE(printer->connected());
    std::filesystem::remove(dir + "/device");  // unplugged
    EXPECT_FALSE(printer->connect());
}

TEST_F(PrinterTest, ShutdownEndsWaitingAndQueuedOperations) {
    auto printer = make(kNoWatchdog);
    Outcome first, second;
    ASSERT_TRUE(printer->print_image(image, first.callback()));
    ASSERT_TRUE(printer->print_image(image, second.callback()));
    ASSERT_TRUE(wait_calls("ReWriteWaitForCard 7e01 waiting"));
    printer->shutdown();
    EXPECT_EQ(first.wait(), std::optional<bool>(false));
    EXPECT_EQ(second.wait(), std::optional<bool>(false));
    // The first print's wait is cancelled (again, should it not have ended within the retry
    // time); the queued one never waits.
    EXPECT_GE(count("ReWriteCardCancel"), 1u);
    EXPECT_EQ(count("ReWriteWaitForCard 7e01 waiting"), 1u);
    EXPECT_EQ(count("P_ReWriteImageOut"), 0u);
    EXPECT_FALSE(printer->card_in());
    // Nothing starts for a path the printer's field cannot hold; its callback never runs.
    Outcome never;
    EXPECT_FALSE(make()->print_image("/" + std::string(259, 'p'), never.callback()));
    EXPECT_EQ(never.calls(), 0);
}

}  // namespace
