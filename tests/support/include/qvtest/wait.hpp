#pragma once
// Waiting in tests for what other threads or processes bring about.
#include <chrono>
#include <thread>

namespace qvtest {

// Polls a condition every `every` for at most `bound` of real time; whether it came. The bound
// only decides how long a failure takes to show: give one far above what the wait needs on a
// loaded machine.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound, std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace qvtest
