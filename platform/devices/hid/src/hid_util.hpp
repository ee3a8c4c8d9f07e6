#pragma once
// Time limits given in simulated milliseconds (qv::clock(), so QV_TIME_SCALE shortens them),
// turned into real milliseconds for poll().
#include <chrono>

#include "qv/clock.hpp"

namespace qv::hid {

class Deadline {
public:
    explicit Deadline(int timeout_ms)
        : infinite_(timeout_ms < 0), end_(qv::mono_now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms)) {}
    bool infinite() const { return infinite_; }
    bool expired() const { return !infinite_ && qv::mono_now() >= end_; }
    // -1 for no limit; otherwise at least 0, rounded up so a short limit is not a busy loop.
    int real_ms_left() const {
        if (infinite_) return -1;
        auto left = end_ - qv::mono_now();
        if (left <= std::chrono::nanoseconds(0)) return 0;
        auto real = qv::clock().real(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        long long ms = (real.count() + 999999) / 1000000;
        return ms > 1000000 ? 1000000 : static_cast<int>(ms);
    }
    std::chrono::steady_clock::time_point end() const { return end_; }

private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace qv::hid
