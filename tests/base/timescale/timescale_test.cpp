// Runs with QV_TIME_SCALE=100: simulated waits take a hundredth of their length.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qv/clock.hpp"
#include "qv/event.hpp"

TEST(TimeScale, TwoSecondWaitTakesAboutTwentyMs) {
    ASSERT_DOUBLE_EQ(qv::time_scale(), 100.0);
    qv::Event e(true);
    auto real0 = std::chrono::steady_clock::now();
    auto mono0 = qv::mono_now();
    EXPECT_FALSE(e.wait(std::chrono::seconds(2)));
    auto real = std::chrono::steady_clock::now() - real0;
    auto mono = qv::mono_now() - mono0;
    EXPECT_GE(real, std::chrono::milliseconds(19));
    EXPECT_LT(real, std::chrono::milliseconds(500));
    EXPECT_GE(mono, std::chrono::milliseconds(1900));  // monotonic time ran 100x too
}

TEST(TimeScale, WallClockStaysReal) {
    auto w0 = qv::wall_now();
    qv::sleep_ms(1000);  // 10 ms real
    auto w = qv::wall_now() - w0;
    EXPECT_LT(w, std::chrono::milliseconds(500));
}
