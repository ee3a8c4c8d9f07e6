#pragma once
// Pictures for the simulated cameras: PNG or PGM files made grey and brought to the frame
// size, and the YUY2 frames made from them.
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct Grey {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // rows top-down
};

// A PNG or a binary/plain PGM as grey values; false with the reason when it cannot be read.
bool load_picture(const std::string& path, Grey* out, std::string* error);
// The picture fitted into width x height: as it is when it has that size, otherwise scaled
// (nearest pixel, aspect kept) and centred on white.
Grey fit(const Grey& in, int width, int height);
// YUY2 (Y0 U Y1 V) with no colour.
std::vector<uint8_t> to_yuy2(const Grey& g);

}  // namespace camsim
