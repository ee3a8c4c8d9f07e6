// The one long call of the scenarios, a 75 s answered call, in a program of its own at a
// faster time scale (QV_TIME_SCALE=10, given by the build), so that it takes 7.5 s.
#include "call_scenario.hpp"

#include <thread>

using plugintest::CallScenario;

namespace {

TEST_F(CallScenario, IncomingCallAnnouncedRecordedAndLogged) {
    start_sim();
    open_page();
    ASSERT_EQ(next("onmessagealert"), "0");
    sim_do({"unplug"});
    EXPECT_EQ(next("onmessagealert"), "1");
    sim_do({"plug"});
    EXPECT_EQ(next("onmessagealert"), "0");
    wait_capturing();

    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5"});
    EXPECT_EQ(next("onphonecallalert"), "13800138000");
    // Answered; the call lasts 75 s from the off-hook report to the on-hook report. The count
    // starts when the page sees the recording start, which is after the plug-in took the
    // off-hook report, so every delay (this one, and the on-hook report's way back) only
    // lengthens the measured call: 75.1 s plus the delays, in whole seconds. They take a few
    // simulated tenths; a loaded machine can make them a second or more.
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "2");
    const auto answered = qv::mono_now();
    sim_do({"silence 2000", "atick 20"});
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  qv::clock().real(answered + std::chrono::milliseconds(75100) - qv::mono_now()));
    sim_do({"line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");

    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "13800138000");
    EXPECT_EQ(r[0].type, "呼入");
    const std::string& length = r[0].duration;
    ASSERT_EQ(length.size(), 8u) << length;
    ASSERT_EQ(length.substr(0, 6), "00:01:") << length;
    EXPECT_GE(std::stoi(length.substr(6)), 15) << length;  // never shorter than the call
    EXPECT_LT(std::stoi(length.substr(6)), 25) << length;  // a bound far above the delays
    ASSERT_EQ(r[0].record_path.rfind(folder.dir + "/Records/", 0), 0u) << r[0].record_path;
    EXPECT_GT(sox_seconds(r[0].record_path), 1.0);
}

}  // namespace
