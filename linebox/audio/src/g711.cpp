#include "linebox/audio/g711.hpp"

#include <array>
#include <cstdlib>

namespace linebox::audio {

namespace {

// A-law code of a magnitude on the 16-bit scale, before the sign bit and the even-bit
// inversion: 3 bits of segment, 4 of mantissa, over 12 bits of magnitude (|x| / 8).
std::uint8_t alaw_magnitude(unsigned v) {
    unsigned m = v >> 3;
    if (m > 4095) m = 4095;
    if (m < 32) return static_cast<std::uint8_t>(m >> 1);
    unsigned seg = 1;
    while ((m >> (seg + 5)) != 0) ++seg;  // m in [32 << (seg-1), 32 << seg)
    return static_cast<std::uint8_t>((seg << 4) | ((m >> seg) & 0x0f));
}

// mu-law code of a magnitude on the 14-bit scale (|x| / 4), before inversion.
std::uint8_t ulaw_magnitude(unsigned m) {
    m += 33;  // bias
    if (m > 8191) m = 8191;
    unsigned seg = 0;
    while ((m >> (seg + 6)) != 0) ++seg;  // m in [32 << seg, 64 << seg)
    return static_cast<std::uint8_t>((seg << 4) | ((m >> (seg + 1)) & 0x0f));
}

std::array<std::uint8_t, 256> make_a2u() {
    std::array<std::uint8_t, 256> t{};
    for (int a = 0; a < 256; ++a) {
        int lin = alaw_decode(static_cast<std::uint8_t>(a));
        // The conversion maps each A-law value to the mu-law value nearest to it, except in the
        // segment from 4096 to 8192 where both laws step by 256 and the table takes the
        // mu-law value just below (132 below rather than 124 above).
        unsigned abs_lin = static_cast<unsigned>(std::abs(lin));
        unsigned mag = (abs_lin >= 4096 && abs_lin < 8192 ? abs_lin - 8 : abs_lin) >> 2;
        std::uint8_t u = static_cast<std::uint8_t>(~ulaw_magnitude(mag) & 0x7f);
        // Sign: A-law sets bit 7 for positive values, mu-law clears it for negative ones.
        t[a] = static_cast<std::uint8_t>(lin >= 0 ? (u | 0x80) : u);
    }
    return t;
}

}  // namespace

std::uint8_t alaw_encode(std::int16_t x) {
    int v = x;
    unsigned mag = static_cast<unsigned>(v < 0 ? -v : v);
    mag = 16 * (mag / 16);
    std::uint8_t code = static_cast<std::uint8_t>((alaw_magnitude(mag) | 0x80) ^ 0x55);
    return v < 0 ? static_cast<std::uint8_t>(code & 0x7f) : code;
}

std::int16_t alaw_decode(std::uint8_t a) {
    unsigned c = a ^ 0x55u;
    unsigned seg = (c >> 4) & 7, mant = c & 0x0f;
    int m = seg == 0 ? static_cast<int>((mant << 1) | 1) : static_cast<int>(((mant | 0x10) << 1 | 1) << (seg - 1));
    int v = m << 3;
    return static_cast<std::int16_t>((c & 0x80) ? v : -v);
}

std::uint8_t alaw_to_ulaw(std::uint8_t a) {
    static const std::array<std::uint8_t, 256> t = make_a2u();
    return t[a];
}

std::int16_t ulaw_decode(std::uint8_t u) {
    unsigned c = ~u & 0xffu;
    unsigned seg = (c >> 4) & 7, mant = c & 0x0f;
    int m = static_cast<int>((((mant << 1) | 0x21) << seg) - 33);
    int v = m << 2;
    return static_cast<std::int16_t>((c & 0x80) ? -v : v);
}

}  // namespace linebox::audio
