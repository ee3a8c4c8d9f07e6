#pragma once
// Helpers of the line-box service tests: a private temp folder, WAV files written by hand,
// and sox / lame run as independent programs.
#include <poll.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv/clock.hpp"
#include "qv/process.hpp"
#include "qvtest/temp_dir.hpp"

namespace lbs_test {

// The tests' shared temporary folder, its path as a member.
struct TempDir {
    qvtest::TempDir dir{"lbs"};
    std::string path = dir.path();
    std::string file(const std::string& name) const { return dir.file(name); }
};

inline void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

// A 16-bit PCM WAV of interleaved samples.
inline bool write_wav(const std::string& path, const std::vector<std::int16_t>& s, int rate, int channels) {
    std::string h = "RIFF";
    put32(h, static_cast<std::uint32_t>(36 + s.size() * 2));
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, static_cast<std::uint16_t>(channels));
    put32(h, static_cast<std::uint32_t>(rate));
    put32(h, static_cast<std::uint32_t>(rate * channels * 2));
    put16(h, static_cast<std::uint16_t>(channels * 2));
    put16(h, 16);
    h += "data";
    put32(h, static_cast<std::uint32_t>(s.size() * 2));
    std::ofstream f(path, std::ios::binary);
    f.write(h.data(), static_cast<std::streamsize>(h.size()));
    f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
    return static_cast<bool>(f);
}

inline int run(const std::vector<std::string>& argv) {
    qv::SpawnOptions o;
    o.search_path = true;
    return qv::run_process(argv, o);
}

inline std::vector<std::int16_t> as_samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

// Waits (real time, bounded) until the descriptor is readable.
inline bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

// Waits at real speed for the scope of a test whose own thread plays the device: the file
// player's stall limit, scaled down by QV_TIME_SCALE, would be shorter than a loaded
// machine can hold that thread. The clock lives on, for threads that read it late.
struct RealTimeScope {
    struct Real : qv::Clock {
        qv::WallTime wall() override { return std::chrono::system_clock::now(); }
        qv::MonoTime mono() override { return std::chrono::steady_clock::now(); }
        std::chrono::nanoseconds real(std::chrono::nanoseconds s) override { return s; }
    };
    RealTimeScope() {
        static Real clock;
        qv::set_clock(&clock);
    }
    ~RealTimeScope() { qv::set_clock(nullptr); }
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;
};

}  // namespace lbs_test
