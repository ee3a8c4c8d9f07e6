// Glyphread on pictures built from the input: depth, size, rectangle, palette and pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "glyphread.h"

namespace glyphread {
void message(const char*) {}
}  // namespace glyphread

// Layout: depth selector, width and height (16-bit little-endian), rectangle (4 x 16-bit),
// then the palette (for indexed depths) and the pixel rows; missing bytes repeat the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13) return 0;
    static const uint16_t depths[8] = {1, 4, 8, 24, 8, 8, 16, 0};
    const uint16_t bpp = depths[data[0] & 7];
    auto u16 = [&](size_t i) { return static_cast<uint32_t>(data[i] | data[i + 1] << 8); };
    // Bounded so that a picture full of squares, whose search grows with their square, stays quick.
    const uint32_t width = u16(1) % 201, height = u16(3) % 151;
    GlyphRect rect{u16(5) | (data[0] & 0x80 ? 0xFFFF0000u : 0), u16(7), u16(9), u16(11)};
    const size_t stride = ((static_cast<size_t>(bpp) * width + 31) / 32) * 4;
    const size_t paletteBytes = bpp && bpp <= 8 ? 4u << bpp : 0;
    std::vector<uint8_t> bits(stride * height + 1), palette(paletteBytes + 4);
    const uint8_t* body = data + 13;
    const size_t n = size - 13;
    size_t k = 0;
    for (auto& b : palette) b = n ? body[k++ % n] : 0;
    for (auto& b : bits) b = n ? body[k++ % n] : 0;
    GlyphImage image{width, height, bits.data(), reinterpret_cast<GlyphPaletteEntry*>(palette.data()), bpp};
    if (data[0] & 0x40) image.palette = nullptr;
    GlyphResult result;
    GlyphreadInit(&result);
    const int status = Glyphread(&image, &rect, &result);
    if (status == GLYPHREAD_OK) {
        if (result.items == nullptr || result.count > GLYPHREAD_MAX_SYMBOLS) __builtin_trap();
        for (uint32_t i = 0; i < result.count; ++i)
            if (result.items[i].length > GLYPHREAD_DATA_SIZE || !result.items[i].data) __builtin_trap();
        if (rect.right >= width || rect.bottom >= height || rect.left > rect.right || rect.top > rect.bottom) __builtin_trap();
    }
    GlyphreadFree(&result);
    return 0;
}
