#pragma once
// The grey picture of a YUY2 camera frame (bytes Y0 U Y1 V): picture byte i = frame byte 2i, rows
// in the frame's order. Header-only, so that the QR benchmark times the scanning loop's own copy.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelvanto {

inline void copy_luma(const uint8_t* frame, uint8_t* pixels, size_t pixel_count) {
    size_t i = 0;
#if defined(__SSE2__)
    // The compiler leaves the strided loop byte by byte at the build's optimisation level: sixteen
    // pixels at a time keep the low byte of each 16-bit lane (Y), drop the high one (U or V), and
    // pack the two halves (values 0..255, so the saturating pack changes nothing).
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (; i + 16 <= pixel_count; i += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + 2 * i)), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + 2 * i + 16)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_packus_epi16(a, b));
    }
#endif
    // The tail steps a pointer: with 2 * i the compiler warned of an overflow at i = 2^63 that no
    // frame reaches.
    for (const uint8_t* y = frame + 2 * i; i < pixel_count; ++i, y += 2) pixels[i] = *y;
}

}  // namespace qelvanto
