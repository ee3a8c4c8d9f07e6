// Busy-tone detector: fixed-point helpers on hand-computed values, the settings limits, and
// the cadence judged on synthesised line audio fed frame by frame as the capture path does.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "linebox/services/busy_tone.hpp"

using namespace linebox::services;

namespace {

// A line signal: `lead_ms` of silence, then `bursts` of tone (on_ms) and silence (off_ms).
std::vector<std::int16_t> cadence(int lead_ms, double hz, double amplitude, int on_ms, int off_ms, int bursts,
                                  double hz2 = 0) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(lead_ms) * 8, 0);
    for (int b = 0; b < bursts; ++b) {
        for (int n = 0; n < on_ms * 8; ++n) {
            double v = std::sin(2 * M_PI * hz * n / 8000.0);
            if (hz2 > 0) v = (v + std::sin(2 * M_PI * hz2 * n / 8000.0)) / 2;
            s.push_back(static_cast<std::int16_t>(std::lround(amplitude * v)));
        }
        s.insert(s.end(), static_cast<std::size_t>(off_ms) * 8, 0);
    }
    return s;
}

// Sample positions (end of the frame) at which the detector reported, feeding 160-sample frames.
std::vector<std::size_t> reports(BusyToneDetector& d, const std::vector<std::int16_t>& s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 160 <= s.size(); i += 160)
        if (d.feed(s.data() + i, 160)) at.push_back(i + 160);
    return at;
}

}  // namespace

TEST(BusyFixed, MultAndDivsOnHandComputedValues) {
    struct { std::int16_t a, b, want; } mults[] = {
        {16384, 16384, 8192},     // 0.5 * 0.5
        {-16384, 16384, -8192},
        {32767, 32767, 32766},
        {-32768, -32768, -32768},  // 2^30 >> 15 = 32768 wraps
        {3, 5, 0},
        {-3, 5, -1},               // arithmetic shift rounds toward minus infinity
        {30742, 1000, 938},
    };
    for (auto& c : mults) EXPECT_EQ(fixed::mult(c.a, c.b), c.want) << c.a << "*" << c.b;

    struct { std::int16_t a, b, want; } divs[] = {
        {128, 256, 16384}, {1, 3, 10922}, {128, 129, 32513}, {2, 3, 21845}, {5, 5, 0x7fff}, {0, 5, 0}, {6, 5, 0},
    };
    for (auto& c : divs) EXPECT_EQ(fixed::divs(c.a, c.b), c.want) << c.a << "/" << c.b;
}

TEST(BusyFixed, FilterStepAndEnergyWrapAtSixteenBits) {
    std::int16_t s1 = 0, s2 = 0;
    fixed::goertzel_step(1000, 30742, s1, s2);  // ((1000-0)>>1 + 0) << 1
    EXPECT_EQ(s1, 1000);
    EXPECT_EQ(s2, 0);
    fixed::goertzel_step(1000, 30742, s1, s2);  // (1000>>1) + mult(30742,1000)=938 -> 1438 << 1
    EXPECT_EQ(s1, 2876);
    EXPECT_EQ(s2, 1000);
    fixed::goertzel_step(-1, 30742, s1, s2);    // (-1001 >> 1) = -501; + mult(30742,2876)=2698 -> 2197 << 1
    EXPECT_EQ(s1, 4394);

    // A doubling past 32767 wraps: (20000>>1 + 9999) << 1 = 39998 -> -25538.
    std::int16_t a = 10000, b = 0;
    fixed::goertzel_step(20000, 32767, a, b);   // mult(32767, 10000) = 9999
    EXPECT_EQ(a, static_cast<std::int16_t>((10000 + 9999) * 2));

    // E = ((mult(s2,s2) + mult(s1,s1)) >> 1 - mult(mult(s1,s2),c)) << 1
    // s1=2876, s2=1000: mult(1000,1000)=30, mult(2876,2876)=252 -> 282>>1=141;
    // mult(2876,1000)=87, mult(87,30742)=81 -> 60 << 1 = 120
    EXPECT_EQ(fixed::goertzel_energy(2876, 1000, 30742), 120);
    // The sum of squares wraps: 32767^2 >> 15 = 32766 twice -> -4 (16 bits) >> 1 = -2, minus
    // mult(32766, 0) -> -2 << 1 = -4.
    EXPECT_EQ(fixed::goertzel_energy(32767, 32767, 0), -4);
}

TEST(BusySettings, LimitsAndCoefficients) {
    struct { std::int32_t in, limited; std::int16_t coef; } freqs[] = {
        {250, 300, 31862}, {300, 300, 31862}, {450, 450, 30742}, {452, 452, 30742},
        {795, 795, 26585}, {799, 799, 26585}, {900, 799, 26585}, {800, 799, 26585},
    };
    for (auto& f : freqs) {
        BusyInfo in;
        in.freq1 = f.in;
        in.freq2 = f.in;
        BusySettings s = make_settings(in);
        EXPECT_EQ(s.info.freq1, f.limited) << f.in;
        EXPECT_EQ(s.info.freq2, f.limited) << f.in;
        EXPECT_EQ(s.coef1, f.coef) << f.in;
        EXPECT_EQ(s.coef2, f.coef) << f.in;
    }
    struct { std::int32_t in, threshold; } levels[] = {
        {12, 678}, {0, 2407}, {51, 0}, {60, 0}, {-3, 2407}, {-60, 0}, {-51, 2407},
    };
    for (auto& l : levels) {
        BusyInfo in;
        in.level = l.in;
        EXPECT_EQ(make_settings(in).info.level, l.threshold) << l.in;
    }
    // The whole 5 Hz grid stays within 16 bits and falls with the frequency.
    for (int f = 305; f < 800; f += 5) EXPECT_LT(coefficient_of(f), coefficient_of(f - 5)) << f;
}

TEST(BusyDetector, DefaultsAndSettingsTakenAsOneRecord) {
    BusyToneDetector d;
    BusySettings s = d.settings();
    EXPECT_EQ(s.info.dual, 0);
    EXPECT_EQ(s.info.freq1, 450);
    EXPECT_EQ(s.info.freq2, 420);
    EXPECT_EQ(s.info.on_blocks, 35);
    EXPECT_EQ(s.info.off_blocks, 35);
    EXPECT_EQ(s.info.tolerance, 5);
    EXPECT_EQ(s.info.level, 678);
    EXPECT_EQ(s.info.cycles, 3);
    EXPECT_EQ(s.coef1, 30742);

    BusyInfo in{1, 250, 900, 20, 30, 4, 60, 2};
    d.set_busy_info(in);
    s = d.settings();
    EXPECT_EQ(s.info.dual, 1);
    EXPECT_EQ(s.info.freq1, 300);
    EXPECT_EQ(s.info.freq2, 799);
    EXPECT_EQ(s.info.on_blocks, 20);
    EXPECT_EQ(s.info.off_blocks, 30);
    EXPECT_EQ(s.info.tolerance, 4);
    EXPECT_EQ(s.info.level, 0);
    EXPECT_EQ(s.info.cycles, 2);
}

TEST(BusyDetector, CadenceReportedAtFourthBurstThenEveryThird) {
    const int on = 350, off = 350, lead = 2000;
    struct Case { const char* what; BusyInfo info; double hz, hz2, amplitude; int on_ms, off_ms; bool reported; };
    BusyInfo dual;
    dual.dual = 1;
    dual.freq1 = 600;
    dual.freq2 = 400;
    Case cases[] = {
        {"450 Hz loud", BusyInfo{}, 450, 0, 12000, on, off, true},
        {"450 Hz at the normalised level", BusyInfo{}, 450, 0, 250, on, off, true},
        {"600+400 Hz, dual", dual, 600, 400, 12000, on, off, true},
        {"500/500 ms", BusyInfo{}, 450, 0, 12000, 500, 500, false},
        {"250/250 ms", BusyInfo{}, 450, 0, 12000, 250, 250, false},
        {"below the level", BusyInfo{}, 450, 0, 40, on, off, false},
        {"1000 Hz, off the filter", BusyInfo{}, 1000, 0, 12000, on, off, false},
    };
    for (auto& c : cases) {
        BusyToneDetector d;
        d.set_busy_info(c.info);
        auto sig = cadence(lead, c.hz, c.amplitude, c.on_ms, c.off_ms, 14, c.hz2);
        auto at = reports(d, sig);
        if (!c.reported) {
            EXPECT_TRUE(at.empty()) << c.what << ": first report at sample " << at.front();
            continue;
        }
        // Reported when the 4th, 7th, 10th and 13th bursts have ended (8th change, then every 6th).
        std::vector<int> bursts = {4, 7, 10, 13};
        ASSERT_EQ(at.size(), bursts.size()) << c.what;
        for (std::size_t i = 0; i < at.size(); ++i) {
            std::size_t end = static_cast<std::size_t>(lead + (bursts[i] - 1) * (on + off) + on) * 8;
            EXPECT_GE(at[i], end) << c.what << " report " << i;
            EXPECT_LE(at[i], end + 2 * 160) << c.what << " report " << i;
        }
    }
}

TEST(BusyDetector, ResetKeepsSettingsAndMatchCount) {
    BusyToneDetector d;
    BusyInfo in;
    in.freq1 = 600;
    d.set_busy_info(in);
    auto sig = cadence(2000, 600, 12000, 350, 350, 3);
    reports(d, sig);
    int m = d.matches();
    EXPECT_GT(m, 0);
    d.reset();
    EXPECT_EQ(d.matches(), m);
    EXPECT_EQ(d.tone_blocks(), 0);
    EXPECT_EQ(d.silence_blocks(), 0);
    EXPECT_EQ(d.settings().info.freq1, 600);
    // At open the defaults come back; the match count still stays.
    d.open_defaults();
    EXPECT_EQ(d.settings().info.freq1, 450);
    EXPECT_EQ(d.settings().coef1, 30742);
    EXPECT_EQ(d.matches(), m);
}

TEST(BusyDetector, SettingsSwappedWhileTheCaptureThreadFeeds) {
    // The capture thread must only ever see whole records: run both sides at once (TSan).
    BusyToneDetector d;
    auto sig = cadence(0, 450, 12000, 350, 350, 6);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i) {
            BusyInfo in;
            in.freq1 = 300 + (i % 100) * 5;
            in.level = i % 52;
            d.set_busy_info(in);
        }
    });
    for (int r = 0; r < 3; ++r) reports(d, sig);
    stop = true;
    setter.join();
    BusySettings s = d.settings();
    EXPECT_EQ(s.coef1, coefficient_of(s.info.freq1));
}

TEST(BusyDetector, ExtremeInputNeverFails) {
    // Full-scale square waves, alternating extremes and noise: the arithmetic wraps, nothing else.
    BusyToneDetector d;
    BusyInfo in{1, 0, 100000, 0, 0, 0, 0, 0};
    d.set_busy_info(in);
    std::vector<std::int16_t> s(80000);
    std::uint32_t r = 12345;
    for (std::size_t i = 0; i < s.size(); ++i) {
        r = r * 1103515245u + 12345u;
        s[i] = (i / 8000) % 2 ? static_cast<std::int16_t>(r >> 16) : ((i & 1) ? 32767 : -32768);
    }
    reports(d, s);
    // Whatever it made of that, the detector reopened with the defaults hears a real busy line.
    d.open_defaults();
    EXPECT_FALSE(reports(d, cadence(2000, 450, 12000, 350, 350, 8)).empty());
}
