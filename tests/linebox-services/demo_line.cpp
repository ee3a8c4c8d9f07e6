// The line-box library as a program uses it (tlink-demo loading harlo_tlink.so) against the
// linebox-sim program: the exchange's busy tone on the line is reported as event 27, and the
// DTMF keys the library sends are heard by the box and recorded there, the recording decoded
// again by sox and spandsp.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "proc.hpp"
#include "test_util.hpp"

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
}

int count(const std::vector<std::string>& lines, const std::string& what) {
    int n = 0;
    for (auto& l : lines) n += l.find(what) != std::string::npos;
    return n;
}

struct DemoLine : ::testing::Test {
    lbs_test::TempDir dir;
    std::unique_ptr<lbtest::Proc> sim, demo;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        const std::string folder = dir.file("sim");
        sim = std::make_unique<lbtest::Proc>(std::vector<std::string>{std::string(QV_BIN_DIR) + "/linebox-sim", folder});
        ASSERT_TRUE(sim->started());
        ASSERT_EQ(sim->read_line().rfind("ready", 0), 0u);
        ASSERT_EQ(sim->command("audio").rfind("ok", 0), 0u);
        demo = std::make_unique<lbtest::Proc>(
            std::vector<std::string>{std::string(QV_BIN_DIR) + "/tlink-demo", "--lib",
                                     std::string(QV_OUT_DIR) + "/harlo_tlink.so"},
            std::vector<std::string>{"QV_LINEBOX_SIM=" + folder, "QV_TIME_SCALE=20"});
        ASSERT_TRUE(demo->started());
        auto opened = demo->read_until("code=30");
        ASSERT_EQ(count(opened, "code=30"), 1) << joined(opened);
        bool capturing = false;
        for (int i = 0; i < 500 && !capturing; ++i) {
            capturing = sim->command("capturing") == "ok capturing 1";
            if (!capturing) usleep(10000);
        }
        ASSERT_TRUE(capturing);
    }
    void TearDown() override {
        if (demo) {
            demo->send("quit");
            EXPECT_EQ(demo->finish(), 0);
        }
        demo.reset();
        sim.reset();
    }
};

}  // namespace

TEST_F(DemoLine, BusyToneOnTheLineIsReportedAsEvent27) {
    // 350 ms on, 350 ms off after silence: the 4th burst ends at 2.45 s of cadence, the 7th
    // at 4.55 s. 500/500 ms first: never reported.
    for (const char* c : {"silence 2000", "busy 450 500 500", "atick 60", "busy off", "atick 5"})
        ASSERT_EQ(sim->command(c).rfind("ok", 0), 0u) << c;
    ASSERT_EQ(sim->command("busy 450 350 350").rfind("ok busy", 0), 0u);
    ASSERT_EQ(sim->command("atick 50").rfind("ok", 0), 0u);
    ASSERT_EQ(sim->command("busy off").rfind("ok", 0), 0u);
    ASSERT_EQ(sim->command("atick 5").rfind("ok", 0), 0u);
    demo->send("state 0");
    auto lines = demo->read_until("state ");
    EXPECT_EQ(count(lines, "code=27"), 2) << joined(lines);
}

TEST_F(DemoLine, SentKeysAreHeardAndRecordedByTheBox) {
    const std::string wav = dir.file("line.wav");
    // Keys go out on a line that is off hook.
    for (const char* c : {"line 22", "atick 5"}) ASSERT_EQ(sim->command(c).rfind("ok", 0), 0u) << c;
    auto hook = demo->read_until("code=12");
    ASSERT_EQ(count(hook, "code=12"), 1) << joined(hook);
    ASSERT_EQ(sim->command("record " + wav), "ok record");
    demo->send("dtmf 0 12#");
    // The three keys' events in order, the call's result and one end of sending. Their order
    // across threads is left to the services' tests, which hold the tones: here the end
    // comes from the playback side, and events raised while the box's open was still
    // handing on its held events are delivered by that thread, after the call returned.
    std::vector<std::string> lines;
    auto until = [&](const std::string& what, int n) {
        while (count(lines, what) < n) {
            lines.push_back(demo->read_line(20000));
            if (lines.back() == "<timeout>" || lines.back() == "<eof>") return false;
        }
        return true;
    };
    ASSERT_TRUE(until("code=22", 3) && until("dtmf ", 1) && until("code=28", 1)) << joined(lines);
    const std::string text = joined(lines);
    std::vector<std::string> announced;
    for (auto& l : lines)
        if (l.find("code=22") != std::string::npos) announced.push_back(l.substr(l.find("key=")));
    EXPECT_EQ(announced, (std::vector<std::string>{"key=1", "key=2", "key=#"})) << text;
    EXPECT_EQ(count(lines, "dtmf 0"), 1) << text;
    EXPECT_EQ(count(lines, "code=28"), 1) << text;
    EXPECT_EQ(sim->command("heard"), "ok heard 12#");
    ASSERT_EQ(sim->command("record stop").rfind("ok record stop ", 0), 0u);

    const std::string raw = dir.file("line.raw");
    ASSERT_EQ(lbs_test::run({"sox", "-V1", wav, "-t", "raw", "-r", "8000", "-c", "1", "-e", "signed", "-b", "16",
                             raw}),
              0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> s(bytes.size() / 2 + 800, 0);
    std::memcpy(s.data(), bytes.data(), bytes.size() / 2 * 2);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
    char keys[64] = {};
    dtmf_rx_get(rx, keys, sizeof keys - 1);
    dtmf_rx_free(rx);
    EXPECT_STREQ(keys, "12#");
}

TEST_F(DemoLine, PlayedFileIsHeardByTheBox) {
    const std::string wav = dir.file("tone.wav");
    std::vector<std::int16_t> tone(4000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    ASSERT_TRUE(lbs_test::write_wav(wav, tone, 8000, 1));
    const std::string heard = dir.file("heard.wav");
    ASSERT_EQ(sim->command("record " + heard), "ok record");
    demo->send("play 0 " + wav);
    auto lines = demo->read_until("code=25", 20000);
    const std::string text = joined(lines);
    EXPECT_EQ(count(lines, "play 0"), 1) << text;
    ASSERT_EQ(count(lines, "code=25"), 1) << text;
    auto stop = sim->command("record stop");
    ASSERT_EQ(stop.rfind("ok record stop ", 0), 0u) << stop;
    EXPECT_GE(std::stol(stop.substr(15)), long(tone.size()));
}
