#include "qv/clock.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace qv {
namespace {

class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale) : scale_(scale), start_(std::chrono::steady_clock::now()) {}
    WallTime wall() override { return std::chrono::system_clock::now(); }
    MonoTime mono() override {
        auto real = std::chrono::steady_clock::now() - start_;
        return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * scale_);
    }
    std::chrono::nanoseconds real(std::chrono::nanoseconds simulated) override {
        if (simulated.count() <= 0) return std::chrono::nanoseconds(0);
        return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(simulated.count()) / scale_));
    }

private:
    double scale_;
    MonoTime start_;
};

double read_scale() {
    const char* s = std::getenv("QV_TIME_SCALE");
    if (!s || !*s) return 1.0;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !(v > 0.0) || v > 1e6) return 1.0;
    return v;
}

ScaledClock& default_clock() {
    static ScaledClock c(time_scale());
    return c;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

double time_scale() {
    static const double scale = read_scale();
    return scale;
}

Clock& clock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : default_clock();
}

void set_clock(Clock* c) { g_clock.store(c, std::memory_order_release); }

void Clock::sleep_for(std::chrono::nanoseconds simulated) { std::this_thread::sleep_for(real(simulated)); }

long long tick_ms() {
    return std::chrono::duration_cast<Ms>(clock().mono().time_since_epoch()).count();
}

}  // namespace qv
