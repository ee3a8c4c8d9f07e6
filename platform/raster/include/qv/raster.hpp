#pragma once
// 24-bit pictures in memory, drawn and copied the way the Windows picture services do it
// (rectangles with exclusive right and bottom edges, a scaled copy that skips one colour),
// and read from and written to BMP and PNG files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::raster {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A Windows COLORREF (0x00BBGGRR) as a colour.
constexpr Rgb from_colorref(uint32_t c) {
    return Rgb{static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
               static_cast<uint8_t>((c >> 16) & 0xFF)};
}

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// Largest side of a canvas made here or read from a file.
inline constexpr int kMaxSide = 32768;

// Rows top-down, three bytes R, G, B per pixel, no padding.
class Canvas {
public:
    Canvas() = default;
    // A canvas of the size filled with the colour; empty when a side is below 1 or above kMaxSide.
    Canvas(int width, int height, Rgb fill = kBlack);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    Rgb at(int x, int y) const {
        const uint8_t* p = &px_[offset(x, y)];
        return Rgb{p[0], p[1], p[2]};
    }
    void set(int x, int y, Rgb c) {
        uint8_t* p = &px_[offset(x, y)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    const std::vector<uint8_t>& bytes() const { return px_; }
    std::vector<uint8_t>& bytes() { return px_; }

private:
    size_t offset(int x, int y) const { return (static_cast<size_t>(y) * width_ + x) * 3; }
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> px_;
};

// A rectangle in the GDI sense from (left, top) to (right, bottom), right and bottom
// exclusive: a one-pixel outline in the pen colour and the inside filled; the parts outside the
// canvas are left out. Nothing when it is less than one pixel wide or high.
void rectangle(Canvas& c, int left, int top, int right, int bottom, Rgb pen, Rgb fill);

// Copies the source rectangle (sx, sy, sw, sh) into the destination rectangle (dx, dy, dw, dh),
// scaled by nearest neighbour; source pixels of the key colour are skipped. Destination pixels
// whose source lies outside the source canvas, and those outside the destination canvas, are
// left as they are. Nothing when a size is below 1.
void transparent_copy(Canvas& dst, int dx, int dy, long long dw, long long dh, const Canvas& src, int sx, int sy,
                      long long sw, long long sh, Rgb key);

// A 24-bit BMP file (bottom-up rows padded to four bytes, 54-byte headers) with the given
// resolution in pixels per metre (3780 is 96 dots per inch).
std::string bmp_encode(const Canvas& c, int32_t pixels_per_metre = 3780);
// A 24-bit uncompressed BMP (either row order); nullopt for anything else or a file that
// does not hold the pixels its header claims.
std::optional<Canvas> bmp_decode(std::string_view bytes);

// A PNG (8-bit RGB); with dpi > 0 its physical resolution records that many dots per inch.
std::optional<std::string> png_encode(const Canvas& c, int dpi = 0);
// Any PNG that libpng reads, as 8-bit RGB composed on white; nullopt when it is not one.
// dpi (when given) receives the recorded resolution in dots per inch, 0 when none.
std::optional<Canvas> png_decode(std::string_view bytes, int* dpi = nullptr);

}  // namespace qv::raster
