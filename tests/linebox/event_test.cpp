#include <gtest/gtest.h>

#include <thread>

#include "linebox/core/win_event.hpp"
#include "qv/clock.hpp"

using namespace tlink;

TEST(WinEvent, ManualStaysSetAutoPassesOne) {
    WinEvent manual(true, false), automatic(false, false);
    ASSERT_TRUE(manual.set());
    ASSERT_TRUE(automatic.set());
    EXPECT_EQ(manual.wait(0), WAIT_SIGNALLED);
    EXPECT_EQ(manual.wait(0), WAIT_SIGNALLED);
    EXPECT_EQ(automatic.wait(0), WAIT_SIGNALLED);
    EXPECT_EQ(automatic.wait(0), WAIT_TIMED_OUT);
    ASSERT_TRUE(manual.reset());
    EXPECT_EQ(manual.wait(0), WAIT_TIMED_OUT);
    WinEvent initially(true, true);
    EXPECT_EQ(initially.wait(0), WAIT_SIGNALLED);
}

TEST(WinEvent, WaitTimesOutOrWakesOnSet) {
    WinEvent ev(true, false);
    auto t0 = qv::mono_now();
    EXPECT_EQ(ev.wait(100), WAIT_TIMED_OUT);
    EXPECT_GE(qv::mono_now() - t0, std::chrono::milliseconds(95));
    std::thread setter([&] { ev.set(); });
    EXPECT_EQ(ev.wait(60000), WAIT_SIGNALLED);
    setter.join();
}

TEST(WinEvent, ClosedEventAnswersAtOnce) {
    WinEvent ev(true, false);
    ev.close();
    EXPECT_FALSE(ev.is_valid());
    EXPECT_EQ(ev.wait(60000), WAIT_SIGNALLED);
    EXPECT_FALSE(ev.set());
    EXPECT_FALSE(ev.reset());
}
