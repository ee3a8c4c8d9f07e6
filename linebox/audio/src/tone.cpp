/*
 * Builds dial tones as 16-bit samples at 8000 per second, that is 8 per millisecond. A voice looks
 * up the frequency pair of each character, lets a tone object compute the tone and its trailing
 * silence, and appends the result to one run of samples.
 */
#include "linebox/audio/tone.hpp"

#include <cctype>
#include <cmath>

namespace linebox::audio {

// The row gives the low tone and the column the high one: '5' sits at row 1, column 1 and yields
// 770 and 1336 Hz. Lower-case a to d match as well.
std::optional<std::pair<int, int>> dtmf_frequencies(char key) {
    static const int kLow[] = {697, 770, 852, 941};
    static const int kHigh[] = {1209, 1336, 1477, 1633};
    static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
    char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (kKeys[r][c] == k) return std::make_pair(kLow[r], kHigh[c]);
    return std::nullopt;
}

CToneObject::CToneObject(int low_hz, int high_hz, int amplitude, int tone_ms, int gap_ms, float twist)
    : samples_(static_cast<std::size_t>(8 * (tone_ms + gap_ms)), 0) {
    // Single precision throughout, with the truncations toward zero of the tone's definition.
    const float w_lo = static_cast<float>(low_hz) * 6.28318f / 8000.0f;
    const float w_hi = static_cast<float>(high_hz) * 6.28318f / 8000.0f;
    const float a_hi = static_cast<float>(amplitude) * twist;
    for (int n = 0; n < 8 * tone_ms; ++n) {
        int lo = static_cast<int>(std::sin(static_cast<float>(n) * w_lo) * static_cast<float>(amplitude));
        int hi = static_cast<int>(std::sin(static_cast<float>(n) * w_hi) * a_hi);
        // Both parts were cut to whole numbers before this sum, so 3.9 and 3.9 give 6, not 7. The
        // sum must stay within -512 to 511 to fit 16 bits once scaled.
        samples_[static_cast<std::size_t>(n)] = static_cast<std::int16_t>((lo + hi) * 64);
    }
}

CToneObject::CToneObject(int ms) : samples_(static_cast<std::size_t>(8 * ms), 0) {}

CToneVoice::CToneVoice(const std::string& digits, int tone_ms, int gap_ms, int amplitude, float twist) {
    for (char c : digits) {
        auto f = dtmf_frequencies(c);
        // A character without tones becomes 1000 ms of silence, 8000 samples, whatever tone_ms and
        // gap_ms are.
        CToneObject piece = f ? CToneObject(f->first, f->second, amplitude, tone_ms, gap_ms, twist) : CToneObject(1000);
        samples_.insert(samples_.end(), piece.samples(), piece.samples() + piece.byte_length() / 2);
    }
}

}  // namespace linebox::audio
