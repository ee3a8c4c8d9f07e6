// The whole line-box library as a program uses it: tlink-demo loads harlo_tlink.so, the
// linebox-sim program plays the box and its line; the caller number is decoded from the
// line's FSK audio and the answered call is recorded A-law, checked with sox.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "lb_test_util.hpp"
#include "proc.hpp"

namespace {

bool has(const std::vector<std::string>& lines, const std::string& what) {
    for (auto& l : lines)
        if (l.find(what) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(TlinkDemo, IncomingCallWithFskCallerNumberIsRecorded) {
    lbtest::TempDir dir, work;
    const std::string folder = dir / "sim";
    lbtest::Proc sim({std::string(QV_BIN_DIR) + "/linebox-sim", folder});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.read_line().rfind("ready", 0), 0u);
    ASSERT_EQ(sim.command("audio").rfind("ok", 0), 0u);

    const std::string wav = work / "call.wav";
    lbtest::Proc demo({std::string(QV_BIN_DIR) + "/tlink-demo", "--lib", std::string(QV_OUT_DIR) + "/harlo_tlink.so",
                       "--record", wav},
                      {"QV_LINEBOX_SIM=" + folder, "QV_TIME_SCALE=20"});
    ASSERT_TRUE(demo.started());
    auto opened = demo.read_until("code=30");
    ASSERT_TRUE(has(opened, "open 0")) << joined(opened);
    ASSERT_TRUE(has(opened, "event handle=0 code=1 ")) << joined(opened);
    // Capture starts right after the idle event: the line audio counts from then on.
    bool capturing = false;
    for (int i = 0; i < 500 && !capturing; ++i) {
        capturing = sim.command("capturing") == "ok capturing 1";
        if (!capturing) usleep(10000);
    }
    ASSERT_TRUE(capturing);

    for (const char* c : {"cid 12311030 13800138000 ZHANG", "atick 30", "line 15", "atick 5", "line 8", "atick 40",
                          "line 15", "atick 5", "line 22", "atick 3"})
        ASSERT_EQ(sim.command(c).rfind("ok", 0), 0u) << c;
    // The recording starts on the box's read thread as the hook-off is reported; the call's
    // two seconds of audio go on the line once it has.
    auto call = demo.read_until("record ");
    ASSERT_TRUE(has(call, "record ")) << joined(call);
    for (const char* c : {"silence 2000", "atick 20", "line 8", "atick 3"})
        ASSERT_EQ(sim.command(c).rfind("ok", 0), 0u) << c;
    auto rest = demo.read_until("stop ");
    call.insert(call.end(), rest.begin(), rest.end());
    const std::string text = joined(call);
    EXPECT_TRUE(has(call, "code=21 number=\"13800138000\" datetime=\"12311030\" name=\"ZHANG\"")) << text;
    std::vector<std::string> codes;
    for (auto& l : call) {
        auto at = l.find("code=");
        if (l.rfind("event", 0) == 0 && at != std::string::npos) codes.push_back(l.substr(at + 5, l.find(' ', at) - at - 5));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"21", "11", "31", "11", "12", "30"})) << text;
    EXPECT_TRUE(has(call, "record 0")) << text;
    EXPECT_TRUE(has(call, "stop 0")) << text;
    demo.send("quit");
    EXPECT_EQ(demo.finish(), 0);

    // sox reads the recording as A-law, 8 kHz mono, and decodes it whole: about two seconds.
    auto sox = [](const std::string& cmd, int* status) {
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        if (!p) return out;
        char b[256];
        while (fgets(b, sizeof b, p)) out += b;
        *status = pclose(p);
        return out;
    };
    int status = -1;
    const std::string info = sox("sox --i '" + wav + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("A-law"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    status = -1;
    const std::string stat = sox("sox '" + wav + "' -n stat 2>&1", &status);
    EXPECT_EQ(status, 0) << stat;
    const auto at = stat.find("Length (seconds):");
    ASSERT_NE(at, std::string::npos) << stat;
    const double seconds = std::atof(stat.c_str() + at + 17);
    EXPECT_GT(seconds, 1.5) << stat;
    EXPECT_LT(seconds, 4.0) << stat;
}
