#include <cstring>

#include "qv/raster.hpp"

namespace qv::raster {

namespace {

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t get32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}
uint16_t get16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

}  // namespace

std::string bmp_encode(const Canvas& c, int32_t pixels_per_metre) {
    const size_t row = (static_cast<size_t>(c.width()) * 3 + 3) & ~size_t{3};
    const size_t image = row * c.height();
    std::string out(54 + image, '\0');
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<uint32_t>(out.size()));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, static_cast<uint32_t>(c.width()));
    put32(out, 22, static_cast<uint32_t>(c.height()));
    put16(out, 26, 1);
    put16(out, 28, 24);
    put32(out, 34, static_cast<uint32_t>(image));
    put32(out, 38, static_cast<uint32_t>(pixels_per_metre));
    put32(out, 42, static_cast<uint32_t>(pixels_per_metre));
    for (int y = 0; y < c.height(); ++y) {
        char* p = &out[54 + row * (c.height() - 1 - y)];
        for (int x = 0; x < c.width(); ++x) {
            const Rgb v = c.at(x, y);
            *p++ = static_cast<char>(v.b);
            *p++ = static_cast<char>(v.g);
            *p++ = static_cast<char>(v.r);
        }
    }
    return out;
}

std::optional<Canvas> bmp_decode(std::string_view s) {
    if (s.size() < 54 || s[0] != 'B' || s[1] != 'M') return std::nullopt;
    const uint32_t offset = get32(s, 10);
    const uint32_t header = get32(s, 14);
    const int32_t width = static_cast<int32_t>(get32(s, 18));
    const int32_t height_field = static_cast<int32_t>(get32(s, 22));
    if (header < 40 || get16(s, 28) != 24 || get32(s, 30) != 0) return std::nullopt;
    if (width < 1 || width > kMaxSide || height_field == 0 || height_field < -kMaxSide || height_field > kMaxSide)
        return std::nullopt;
    const bool bottom_up = height_field > 0;
    const int height = bottom_up ? height_field : -height_field;
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    if (offset < 14 + header || offset > s.size() || s.size() - offset < row * height) return std::nullopt;
    Canvas c(width, height);
    for (int y = 0; y < height; ++y) {
        const char* p = s.data() + offset + row * (bottom_up ? height - 1 - y : y);
        for (int x = 0; x < width; ++x, p += 3)
            c.set(x, y, Rgb{static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[0])});
    }
    return c;
}

}  // namespace qv::raster
