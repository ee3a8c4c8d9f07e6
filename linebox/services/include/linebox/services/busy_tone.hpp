#pragma once
// Busy-tone detector of the captured line audio: 16-bit fixed point with wrap-around, two
// Goertzel filters over 81-sample blocks, tone/silence run lengths against the expected
// cadence. Runs on the capture thread; settings come from any thread as one snapshot.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace linebox::services {

// The caller's settings record, eight signed 32-bit values in this order.
struct BusyInfo {
    std::int32_t dual = 0;
    std::int32_t freq1 = 450;
    std::int32_t freq2 = 420;
    std::int32_t on_blocks = 35;
    std::int32_t off_blocks = 35;
    std::int32_t tolerance = 5;
    std::int32_t level = 12;  // index 0-51 into the level table
    std::int32_t cycles = 3;
};

namespace fixed {
// (a * b) >> 15 on the 32-bit product, taken as 16 bits.
std::int16_t mult(std::int16_t a, std::int16_t b);
// The 15-bit fraction a / b for 0 < a < b, bit by bit; 0x7fff when a == b, 0 outside.
std::int16_t divs(std::int16_t a, std::int16_t b);
// One Goertzel step: s2 := s1, s1 := new value.
void goertzel_step(std::int16_t x, std::int16_t coef, std::int16_t& s1, std::int16_t& s2);
// The block's energy from the filter state.
std::int16_t goertzel_energy(std::int16_t s1, std::int16_t s2, std::int16_t coef);
}  // namespace fixed

constexpr int kLevelCount = 52;
extern const std::int16_t kLevelTable[kLevelCount];

// The limits applied to a frequency (300..799) and its filter coefficient on the 5 Hz grid.
std::int32_t limit_frequency(std::int32_t hz);
std::int16_t coefficient_of(std::int32_t hz);
// The level index after limiting (0..51).
std::int32_t limit_level(std::int32_t level);

// Settings as the detector uses them: limited, level replaced by its threshold.
struct BusySettings {
    BusyInfo info;             // info.level holds the threshold value
    std::int16_t coef1 = 0;
    std::int16_t coef2 = 0;
};
BusySettings make_settings(const BusyInfo& in);

class BusyToneDetector {
public:
    BusyToneDetector();  // the defaults, then reset

    // Limits and swaps in new settings; counters and filter state stay.
    void set_busy_info(const BusyInfo& info);
    BusySettings settings() const;
    // Filter state, history and run lengths to zero; settings and match count stay. Not
    // while the capture thread feeds.
    void reset();
    // At every open of the box: the default settings, then reset.
    void open_defaults();

    // Feeds samples in order; true when the busy tone was recognised at one of them.
    bool feed(const std::int16_t* samples, std::size_t count);
    // One sample with the settings last taken up by feed (or the constructor).
    bool process(std::int16_t x);

    // Inspection for tests and diagnostics.
    int matches() const { return matches_; }
    std::int16_t tone_blocks() const { return tone_blocks_; }
    std::int16_t silence_blocks() const { return silence_blocks_; }
    std::int16_t energy(int which) const { return energy_[which & 1]; }

private:
    void take_settings();
    bool judge();

    // Snapshot handed over from set_busy_info; the capture thread copies it at its next feed.
    mutable std::mutex pending_m_;
    BusySettings pending_;
    std::atomic<bool> changed_{false};

    BusySettings cur_;  // capture thread only
    std::int32_t countdown_ = 80;
    std::int16_t history_[32] = {};
    int hist_pos_ = 0;
    std::int16_t tone_blocks_ = 0;
    std::int16_t silence_blocks_ = 0;
    std::int16_t tone_flag_ = 0;
    std::int16_t s1_[2] = {};
    std::int16_t s2_[2] = {};
    std::int16_t energy_[2] = {};
    int matches_ = 0;
};

}  // namespace linebox::services
