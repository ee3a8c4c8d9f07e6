#pragma once
// Local date-times for tests of dated records, and a wall clock fixed at one for qv::set_clock.
// Header only: a test that uses it links qv_base (qv/clock.hpp) as its code under test does.
#include <chrono>
#include <ctime>

#include "qv/clock.hpp"

namespace qvtest {

// A date-time on the local clock, daylight saving as the C library finds it.
inline qv::WallTime local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The wall clock stands still at one date-time; monotonic time and waits are real.
class FixedClock : public qv::Clock {
public:
    explicit FixedClock(qv::WallTime t) : t_(t) {}
    FixedClock(int y, int mo, int d, int h, int mi, int s) : t_(local_time(y, mo, d, h, mi, s)) {}
    qv::WallTime wall() override { return t_; }
    qv::MonoTime mono() override { return std::chrono::steady_clock::now(); }
    std::chrono::nanoseconds real(std::chrono::nanoseconds s) override { return s; }

private:
    qv::WallTime t_;
};

}  // namespace qvtest
