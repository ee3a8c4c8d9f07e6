// The card printer takes two-level pictures: a 24-bit BMP becomes an 8-bit grey BMP whose
// pixels are black or white.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "plugin/page_print.hpp"
#include "qv/fs.hpp"

namespace qelvanto {

namespace {

uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}
uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// The grey value as the original computes it, in double and in this order (this file is
// built without contracting it into fused multiply-adds, which round differently).
int grey_of(uint8_t blue, uint8_t green, uint8_t red) {
    const double g = 0.114 * blue + 0.587 * green + 0.299 * red;
    return static_cast<int>(std::trunc(g));
}

}  // namespace

int convert_two_level(const std::string& source, const std::string& target) {
    const std::optional<std::string> in = qv::read_file(source);
    if (!in || in->size() < 55) return 0;
    const std::string& s = *in;
    if (s[0] != 'B' || s[1] != 'M' || get16(s, 28) != 24) return 0;
    // The header is checked against the file before a pixel is read: a width, height or pixel
    // offset that the file does not hold refuses the file.
    const uint32_t offset = get32(s, 10);
    const int32_t width = static_cast<int32_t>(get32(s, 18));
    const int32_t height = static_cast<int32_t>(get32(s, 22));
    if (width < 1 || height < 1 || width > kMaxCardSide || height > kMaxCardSide) return 0;
    const size_t source_row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t target_row = (static_cast<size_t>(width) + 3) & ~size_t{3};
    if (offset < 54 || offset > s.size() || (s.size() - offset) / source_row < static_cast<size_t>(height)) return 0;

    const size_t image = target_row * static_cast<size_t>(height);
    std::string out(1078 + image, '\0');
    out[0] = s[0];
    out[1] = s[1];
    put32(out, 2, static_cast<uint32_t>(out.size()));
    put32(out, 10, 1078);
    put32(out, 14, 40);
    put32(out, 18, static_cast<uint32_t>(width));
    put32(out, 22, static_cast<uint32_t>(height));
    put16(out, 26, 1);
    put16(out, 28, 8);
    put32(out, 34, static_cast<uint32_t>(image));
    put32(out, 38, get32(s, 38));
    put32(out, 42, get32(s, 42));
    put32(out, 46, 256);
    for (int i = 0; i < 256; ++i) {
        out[54 + i * 4] = static_cast<char>(i);
        out[54 + i * 4 + 1] = static_cast<char>(i);
        out[54 + i * 4 + 2] = static_cast<char>(i);
    }
    for (int32_t y = 0; y < height; ++y) {
        const char* src = s.data() + offset + source_row * y;
        char* dst = out.data() + 1078 + target_row * y;
        for (int32_t x = 0; x < width; ++x, src += 3) {
            const int grey = grey_of(static_cast<uint8_t>(src[0]), static_cast<uint8_t>(src[1]),
                                     static_cast<uint8_t>(src[2]));
            dst[x] = static_cast<char>(grey >= 220 ? 255 : 0);
        }
    }
    // Replaced whole or not at all, so a failed write leaves the source as it was.
    return qv::write_file_atomic(target, out) ? 1 : 0;
}

}  // namespace qelvanto
