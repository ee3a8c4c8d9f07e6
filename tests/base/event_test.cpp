#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qv/event.hpp"

using namespace std::chrono_literals;

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
    qv::Event e(true);
    std::atomic<int> passed{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { if (e.wait(5s)) ++passed; });
    std::this_thread::sleep_for(20ms);
    e.set();
    for (auto& t : ts) t.join();
    EXPECT_EQ(passed, 4);
    EXPECT_TRUE(e.is_set());
    e.reset();
    EXPECT_FALSE(e.wait(10ms));
}

TEST(Event, AutoResetLetsOneWaiterThrough) {
    qv::Event e(false, true);
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.wait(0ms));  // cleared by the first wait
    e.set();
    EXPECT_TRUE(e.is_set());
    EXPECT_TRUE(e.wait(10ms));
    EXPECT_FALSE(e.is_set());
}

TEST(Event, TimedWaitTimesOut) {
    qv::Event e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.wait(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
}
