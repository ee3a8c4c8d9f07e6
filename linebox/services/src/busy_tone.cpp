/*
 * Detects a busy signal in a stream of 16-bit samples by its cadence of tone and silence. Each
 * sample is levelled against recent loudness and run through two fixed-point Goertzel filters; at
 * the end of a block the energy says tone or silence, and runs of equal blocks are measured. When
 * a run ends, its length and that of the run before it are compared with the configured cadence,
 * and enough matches in a row report a busy tone. New settings wait in a locked pending copy until
 * feed picks them up.
 */
#include "linebox/services/busy_tone.hpp"

#include <cmath>
#include <cstdlib>

namespace linebox::services {

// Energy thresholds indexed by level: a higher level has a lower threshold and so accepts weaker
// tones. Level 0 gives 2407, level 20 gives 270 and level 51 gives 0.
const std::int16_t kLevelTable[kLevelCount] = {
    2407, 2406, 2144, 1911, 1703, 1518, 1353, 1206, 1074, 957, 853, 760, 678, 604, 538, 480, 427, 381,
    339,  302,  270,  240,  214,  191,  170,  151,  135,  120,  107, 95,  85,  76,  67,  60,  53,  48,
    42,   38,   33,   30,   27,   24,   21,   19,   17,   15,   13,  12,  10,  9,   8,   0};

namespace fixed {

// Multiplies two fractions scaled by 32768: 16384 times 16384 (0.5 x 0.5) gives 8192 (0.25).
std::int16_t mult(std::int16_t a, std::int16_t b) {
    std::int32_t p = static_cast<std::int32_t>(a) * static_cast<std::int32_t>(b);
    return static_cast<std::int16_t>(p >> 15);
}

// Long division, one bit per round, giving a/b as a 15-bit fraction: divs(128, 256) is 16384. It
// needs 0 < a <= b and answers 0 otherwise; equal inputs give 0x7fff because 1.0 does not fit.
std::int16_t divs(std::int16_t a, std::int16_t b) {
    if (a <= 0 || b <= 0 || a > b) return 0;
    if (a == b) return 0x7fff;
    std::int32_t num = a, den = b, out = 0;
    for (int i = 0; i < 15; ++i) {
        out <<= 1;
        num <<= 1;
        if (num >= den) {
            num -= den;
            out += 1;
        }
    }
    return static_cast<std::int16_t>(out);
}

// One step of s = x - s2 + 2 * cos * s1. The difference is halved, the cosine product added and
// the sum doubled, because 2 * cos can exceed what a 16-bit fraction holds.
void goertzel_step(std::int16_t x, std::int16_t coef, std::int16_t& s1, std::int16_t& s2) {
    std::int16_t t = static_cast<std::int16_t>(x - s2);
    t = static_cast<std::int16_t>(t >> 1);
    t = static_cast<std::int16_t>(t + mult(coef, s1));
    t = static_cast<std::int16_t>(static_cast<std::uint16_t>(t) << 1);
    s2 = s1;
    s1 = t;
}

std::int16_t goertzel_energy(std::int16_t s1, std::int16_t s2, std::int16_t coef) {
    std::int16_t e = static_cast<std::int16_t>(mult(s2, s2) + mult(s1, s1));
    e = static_cast<std::int16_t>(e >> 1);
    e = static_cast<std::int16_t>(e - mult(mult(s1, s2), coef));
    e = static_cast<std::int16_t>(static_cast<std::uint16_t>(e) << 1);
    return e;
}

}  // namespace fixed

std::int32_t limit_frequency(std::int32_t hz) {
    if (hz <= 300) return 300;
    if (hz >= 800) return 799;
    return hz;
}

// Rounds down to a 5 Hz grid before taking the cosine: 452 Hz becomes 450 Hz and gives 30742.
std::int16_t coefficient_of(std::int32_t hz) {
    std::int32_t f = limit_frequency(hz);
    f = 300 + 5 * ((f - 300) / 5);
    // Computed in double, the grid's values sit far enough from whole numbers to floor safely.
    return static_cast<std::int16_t>(std::floor(32768.0 * std::cos(2.0 * M_PI * f / 8000.0)));
}

std::int32_t limit_level(std::int32_t level) {
    // A magnitude above 51 becomes 51 (for negative values too); other negatives become 0.
    if (level > 51 || level < -51) return 51;
    if (level < 0) return 0;
    return level;
}

// The level is replaced by its threshold from the table, so a result must not be passed through
// here again.
BusySettings make_settings(const BusyInfo& in) {
    BusySettings s;
    s.info = in;
    s.info.freq1 = limit_frequency(in.freq1);
    s.info.freq2 = limit_frequency(in.freq2);
    s.info.level = kLevelTable[limit_level(in.level)];
    s.coef1 = coefficient_of(s.info.freq1);
    s.coef2 = coefficient_of(s.info.freq2);
    return s;
}

BusyToneDetector::BusyToneDetector() {
    cur_ = make_settings(BusyInfo{});
    pending_ = cur_;
    reset();
}

void BusyToneDetector::set_busy_info(const BusyInfo& info) {
    BusySettings s = make_settings(info);
    std::lock_guard lk(pending_m_);
    pending_ = s;
    changed_.store(true, std::memory_order_release);
}

BusySettings BusyToneDetector::settings() const {
    std::lock_guard lk(pending_m_);
    return pending_;
}

void BusyToneDetector::take_settings() {
    // The flag spares feed the lock when nothing changed. It is cleared under the lock, so
    // settings stored meanwhile are not lost.
    if (!changed_.load(std::memory_order_acquire)) return;
    std::lock_guard lk(pending_m_);
    cur_ = pending_;
    changed_.store(false, std::memory_order_relaxed);
}

void BusyToneDetector::reset() {
    countdown_ = 80;
    hist_pos_ = 0;
    tone_flag_ = 0;
    tone_blocks_ = 0;
    silence_blocks_ = 0;
    for (auto& h : history_) h = 0;
    s1_[0] = s1_[1] = s2_[0] = s2_[1] = 0;
    energy_[0] = energy_[1] = 0;
}

void BusyToneDetector::open_defaults() {
    set_busy_info(BusyInfo{});
    take_settings();
    reset();
}

bool BusyToneDetector::feed(const std::int16_t* samples, std::size_t count) {
    take_settings();
    bool found = false;
    for (std::size_t i = 0; i < count; ++i)
        if (process(samples[i])) found = true;
    return found;
}

// Called at each change between tone and silence. A cycle has two changes, so 3 cycles need 6
// matches in a row. The comparison is strict: 35 blocks with tolerance 5 accepts 31 to 39.
bool BusyToneDetector::judge() {
    const BusyInfo& st = cur_.info;
    bool yes = false;
    if (std::abs(silence_blocks_ - st.off_blocks) < st.tolerance &&
        std::abs(tone_blocks_ - st.on_blocks) < st.tolerance) {
        ++matches_;
        // ">=": a count lowered while changes were being counted still reports.
        if (matches_ >= 2 * st.cycles) {
            matches_ = 0;
            yes = true;
        }
    } else {
        matches_ = 0;
    }
    return yes;
}

bool BusyToneDetector::process(std::int16_t x) {
    using fixed::mult;
    history_[hist_pos_] = x;
    hist_pos_ = (hist_pos_ + 1) & 31;
    std::int32_t sum = 0;
    for (std::int16_t h : history_) sum += std::abs(static_cast<std::int32_t>(h));
    auto m = static_cast<std::int16_t>(sum >> 5);
    // Brings loud input down to a mean magnitude near 128, so the threshold depends less on line
    // volume: with a mean of 1024 the factor is 4096, and a sample of 2000 becomes 250.
    if (m > 128) x = mult(fixed::divs(128, m), x);

    const std::int16_t coef[2] = {cur_.coef1, cur_.coef2};
    // Eighty samples go through the filters; the 81st closes the block and is not filtered itself.
    if (countdown_ > 0) {
        --countdown_;
        for (int k = 0; k < 2; ++k) fixed::goertzel_step(x, coef[k], s1_[k], s2_[k]);
        return false;
    }
    countdown_ = 80;
    for (int k = 0; k < 2; ++k) {
        energy_[k] = fixed::goertzel_energy(s1_[k], s2_[k], coef[k]);
        s1_[k] = s2_[k] = 0;
    }
    std::int32_t b = energy_[0];
    if (cur_.info.dual != 0) b = (static_cast<std::int32_t>(energy_[0]) + energy_[1]) / 2;

    bool yes = false;
    if (b > cur_.info.level) {
        if (tone_flag_ == 0) {
            tone_flag_ = 1;
            // Judge before restarting the counter: it needs the length of the previous tone as
            // well as the silence that just ended.
            yes = judge();
            tone_blocks_ = 1;
        } else {
            tone_blocks_ = static_cast<std::int16_t>(tone_blocks_ + 1);
        }
    } else {
        if (tone_flag_ == 1) {
            tone_flag_ = 0;
            yes = judge();
            silence_blocks_ = 1;
        } else {
            silence_blocks_ = static_cast<std::int16_t>(silence_blocks_ + 1);
        }
    }
    return yes;
}

}  // namespace linebox::services
