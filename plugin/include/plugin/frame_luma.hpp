#pragma once
// The grey picture of a YUY2 camera frame (bytes Y0 U Y1 V): picture byte i = frame byte 2i, rows
// in the frame's order. Header-only, so that the QR benchmark times the scanning loop's own copy.
#include <cstddef>
#include <cstdint>

namespace qelvanto {

inline void copy_luma(const uint8_t* frame, uint8_t* pixels, size_t pixel_count) {
    for (size_t i = 0; i < pixel_count; ++i) pixels[i] = frame[2 * i];
}

}  // namespace qelvanto
