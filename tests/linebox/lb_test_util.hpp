#pragma once
// Small helpers of the line-box tests: private temp folders, a settable wall clock, files.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "qv/clock.hpp"
#include "qvtest/fixed_clock.hpp"
#include "qvtest/temp_dir.hpp"
#include "qvtest/wait.hpp"

namespace lbtest {

using TempDir = qvtest::TempDir;

// Wall time set by the test; monotonic time and waits run as real time.
class FakeClock : public qv::Clock {
public:
    qv::WallTime wall() override {
        std::lock_guard<std::mutex> g(m_);
        return wall_;
    }
    qv::MonoTime mono() override { return std::chrono::steady_clock::now(); }
    std::chrono::nanoseconds real(std::chrono::nanoseconds s) override { return s.count() > 0 ? s : std::chrono::nanoseconds(0); }
    void set(int y, int mo, int d, int h, int mi, int s) {
        const qv::WallTime t = qvtest::local_time(y, mo, d, h, mi, s);
        std::lock_guard<std::mutex> g(m_);
        wall_ = t;
    }
    void advance(std::chrono::seconds s) {
        std::lock_guard<std::mutex> g(m_);
        wall_ += s;
    }
    std::time_t time_t_now() { return std::chrono::system_clock::to_time_t(wall()); }

private:
    std::mutex m_;
    qv::WallTime wall_ = std::chrono::system_clock::now();
};

// Installs a clock for the scope of a test.
struct ClockScope {
    explicit ClockScope(qv::Clock* c) { qv::set_clock(c); }
    ~ClockScope() { qv::set_clock(nullptr); }
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

inline size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// Polls a condition in real time (for effects of other threads), true once it holds; often, as
// the simulated boxes answer within milliseconds.
inline bool eventually(const std::function<bool()>& cond, int real_ms = 5000) {
    return qvtest::eventually(cond, std::chrono::milliseconds(real_ms), std::chrono::milliseconds(1));
}

}  // namespace lbtest
