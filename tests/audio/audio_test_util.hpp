#pragma once
// Small helpers shared by the audio and recorder tests.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvtest/temp_dir.hpp"

namespace audiotest {

// Signal power at one frequency (Goertzel), normalised by length.
inline double goertzel(const std::int16_t* s, std::size_t n, double hz, double rate = 8000) {
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(n) * n);
}
inline double goertzel(const std::vector<std::int16_t>& s, double hz) { return goertzel(s.data(), s.size(), hz); }

inline std::vector<std::int16_t> tone(std::size_t samples, double hz, double amp) {
    std::vector<std::int16_t> v(samples);
    for (std::size_t i = 0; i < samples; ++i) v[i] = static_cast<std::int16_t>(amp * std::sin(2 * M_PI * hz * i / 8000.0));
    return v;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::vector<std::uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

inline std::vector<std::int16_t> as_samples(const std::vector<std::uint8_t>& b) {
    std::vector<std::int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
inline std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }

// Runs a shell command line built from test-owned paths; returns its standard output.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int st = pclose(p);
        if (status) *status = st;
    }
    return out;
}

}  // namespace audiotest
