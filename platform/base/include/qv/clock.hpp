#pragma once
// Time for the whole system. Every timed wait and every monotonic reading goes through
// here, so QV_TIME_SCALE (or a test clock) can make simulated minutes pass in real seconds.
// Wall-clock dates are never scaled.
#include <chrono>

namespace qv {

using Ms = std::chrono::milliseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime wall() = 0;  // real local date-time source
    virtual MonoTime mono() = 0;  // simulated monotonic time
    // The real duration that a simulated duration takes on this clock.
    virtual std::chrono::nanoseconds real(std::chrono::nanoseconds simulated) = 0;
    void sleep_for(std::chrono::nanoseconds simulated);
};

// The process clock (scaled by QV_TIME_SCALE, read once at first use).
Clock& clock();
// Tests install their own clock; nullptr restores the default. Not thread-safe against users.
void set_clock(Clock* c);

// QV_TIME_SCALE, default 1; values <= 0 or unparsable read as 1.
double time_scale();

inline MonoTime mono_now() { return clock().mono(); }
inline WallTime wall_now() { return clock().wall(); }
inline void sleep_ms(long ms) { clock().sleep_for(Ms(ms)); }
// Simulated milliseconds since an arbitrary fixed point (GetTickCount's role).
long long tick_ms();

}  // namespace qv
