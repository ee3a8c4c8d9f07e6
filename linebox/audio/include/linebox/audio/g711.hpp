#pragma once
// G.711 coding as the recordings use it.
#include <cstdint>

namespace linebox::audio {

// A-law code of a sample: A(16 * floor(|x| / 16)), with bit 7 cleared for negative x.
std::uint8_t alaw_encode(std::int16_t x);
// Linear value (16-bit scale) at the centre of an A-law code's interval.
std::int16_t alaw_decode(std::uint8_t a);
// The G.711 A-law to mu-law code conversion.
std::uint8_t alaw_to_ulaw(std::uint8_t a);
// Linear value of a mu-law code.
std::int16_t ulaw_decode(std::uint8_t u);

}  // namespace linebox::audio
