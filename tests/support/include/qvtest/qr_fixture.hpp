// Test symbols from an independent encoder (libqrencode), and a renderer that draws them into
// device-independent bitmaps the way a caller hands pictures to the decoder.
#pragma once
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "glyphread.h"

namespace qrtest {

struct Symbol {
    int version = 0;
    int width = 0;
    std::vector<uint8_t> flags;  // libqrencode's module bytes, row-major: bit 0 dark, bit 7 function module
    bool dark(int x, int y) const { return flags[y * width + x] & 1; }
};

inline Symbol from_code(QRcode* code) {
    Symbol s;
    if (!code) return s;
    s.version = code->version;
    s.width = code->width;
    s.flags.assign(code->data, code->data + code->width * code->width);
    QRcode_free(code);
    return s;
}

inline Symbol encode_bytes(const std::string& data, int version, QRecLevel level) {
    return from_code(QRcode_encodeData(static_cast<int>(data.size()),
                                       reinterpret_cast<const unsigned char*>(data.data()), version, level));
}

inline Symbol encode_text(const std::string& text, int version, QRecLevel level, QRencodeMode hint = QR_MODE_8) {
    return from_code(QRcode_encodeString(text.c_str(), version, level, hint, 1));
}

// The decoder's module matrix: column x, row y at x * 177 + y; 1 dark.
inline std::vector<uint8_t> to_matrix(const Symbol& s) {
    std::vector<uint8_t> m(177 * 177, 0);
    for (int y = 0; y < s.width; ++y)
        for (int x = 0; x < s.width; ++x) m[x * 177 + y] = s.dark(x, y) ? 1 : 0;
    return m;
}

// Standard data-mask condition, i the row and j the column.
inline bool mask_bit(int mask, int i, int j) {
    switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// 15-bit format word (masked) for level bits and mask: BCH(15,5) with generator 0x537.
inline int format_word(int levelBits, int mask) {
    const int data = (levelBits << 3) | mask;
    int rem = data << 10;
    for (int b = 14; b >= 10; --b)
        if (rem & (1 << b)) rem ^= 0x537 << (b - 10);
    return ((data << 10) | rem) ^ 0x5412;
}

// Format bit i of copy 1 and copy 2 as (x, y).
inline void format_positions(int N, int i, int& x1, int& y1, int& x2, int& y2) {
    if (i <= 5) { x1 = 8; y1 = i; }
    else if (i == 6) { x1 = 8; y1 = 7; }
    else if (i == 7) { x1 = 8; y1 = 8; }
    else if (i == 8) { x1 = 7; y1 = 8; }
    else { x1 = 14 - i; y1 = 8; }
    if (i <= 7) { x2 = N - 1 - i; y2 = 8; }
    else { x2 = 8; y2 = N - 15 + i; }
}

inline void set_dark(Symbol& s, int x, int y, bool d) {
    uint8_t& f = s.flags[y * s.width + x];
    f = static_cast<uint8_t>((f & ~1u) | (d ? 1u : 0u));
}

inline int read_format(const Symbol& s) {
    int w = 0;
    for (int i = 0; i < 15; ++i) {
        int x1, y1, x2, y2;
        format_positions(s.width, i, x1, y1, x2, y2);
        w |= (s.dark(x1, y1) ? 1 : 0) << i;
    }
    return w;
}
inline int read_mask(const Symbol& s) { return ((read_format(s) ^ 0x5412) >> 10) & 7; }
inline int read_level_bits(const Symbol& s) { return ((read_format(s) ^ 0x5412) >> 13) & 3; }

// Re-masks the data modules with another pattern and writes the matching format words.
inline void remask(Symbol& s, int mask) {
    const int old = read_mask(s), levelBits = read_level_bits(s);
    for (int y = 0; y < s.width; ++y)
        for (int x = 0; x < s.width; ++x) {
            if (s.flags[y * s.width + x] & 0x80) continue;
            if (mask_bit(old, y, x) != mask_bit(mask, y, x)) set_dark(s, x, y, !s.dark(x, y));
        }
    const int w = format_word(levelBits, mask);
    for (int i = 0; i < 15; ++i) {
        int x1, y1, x2, y2;
        format_positions(s.width, i, x1, y1, x2, y2);
        set_dark(s, x1, y1, (w >> i) & 1);
        set_dark(s, x2, y2, (w >> i) & 1);
    }
}

// ---- rendering ----

struct Pt {
    double x, y;
};

// A grey picture, rows top-down.
struct Canvas {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    Canvas(int w, int h, uint8_t fill = 255) : width(w), height(h), grey(static_cast<size_t>(w) * h, fill) {}
    uint8_t& at(int x, int y) { return grey[static_cast<size_t>(y) * width + x]; }
};

struct Placement {
    double module = 4;     // pixels per module
    double angle = 0;      // degrees, counter-clockwise as seen on screen
    double cx = -1, cy = -1;  // symbol centre on the canvas; -1 = canvas centre
    bool mirror = false;   // left-right mirror image of the symbol
    uint8_t darkLevel = 0, lightLevel = 255;
    double warp = 0;       // moves the far corner by this many modules (bilinear warp)
};

// Draws the symbol (with 4x4 supersampling) and returns its finder centres in picture pixel
// coordinates: top-left, bottom-left, top-right of the unmirrored symbol.
inline std::vector<Pt> draw(Canvas& c, const Symbol& s, const Placement& p) {
    const int N = s.width;
    const double cx = p.cx < 0 ? c.width / 2.0 : p.cx, cy = p.cy < 0 ? c.height / 2.0 : p.cy;
    const double a = p.angle * M_PI / 180.0, co = std::cos(a), si = std::sin(a);
    // Symbol (u, v) in modules -> picture: centre, scale, mirror, then rotate (screen counter-clockwise).
    auto forward = [&](double u, double v) {
        double du = (u - N / 2.0), dv = (v - N / 2.0);
        if (p.warp != 0) {
            const double fu = u / N, fv = v / N;
            du += p.warp * fu * fv;
            dv += p.warp * fu * fv;
        }
        if (p.mirror) du = -du;
        const double x = du * p.module, y = dv * p.module;
        return Pt{cx + x * co + y * si, cy - x * si + y * co};
    };
    auto inverse = [&](double X, double Y, double& u, double& v) {
        const double x = X - cx, y = Y - cy;
        double du = (x * co - y * si) / p.module, dv = (x * si + y * co) / p.module;
        if (p.mirror) du = -du;
        u = du + N / 2.0;
        v = dv + N / 2.0;
        if (p.warp != 0) {  // a few fixed-point steps undo the small warp
            double uu = u, vv = v;
            for (int k = 0; k < 6; ++k) {
                const double w = p.warp * (uu / N) * (vv / N);
                uu = u - w;
                vv = v - w;
            }
            u = uu;
            v = vv;
        }
    };
    const double reach = (N / 2.0 + 6) * p.module * 1.5 + std::fabs(p.warp) * p.module;
    const int x0 = std::max(0, static_cast<int>(cx - reach)), x1 = std::min(c.width, static_cast<int>(cx + reach) + 1);
    const int y0 = std::max(0, static_cast<int>(cy - reach)), y1 = std::min(c.height, static_cast<int>(cy + reach) + 1);
    for (int Y = y0; Y < y1; ++Y)
        for (int X = x0; X < x1; ++X) {
            int darkCount = 0, inCount = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double u, v;
                    inverse(X + (sx + 0.5) / 4, Y + (sy + 0.5) / 4, u, v);
                    if (u < -4 || v < -4 || u >= N + 4 || v >= N + 4) continue;
                    ++inCount;
                    const int mu = static_cast<int>(std::floor(u)), mv = static_cast<int>(std::floor(v));
                    if (mu >= 0 && mv >= 0 && mu < N && mv < N && s.dark(mu, mv)) ++darkCount;
                }
            if (inCount == 0) continue;
            const double f = darkCount / 16.0;
            const double outside = (16 - inCount) / 16.0;
            const double light = p.lightLevel * (1 - outside) + c.at(X, Y) * outside;
            c.at(X, Y) = static_cast<uint8_t>(std::lround(light * (1 - f) + p.darkLevel * f - 0.0));
        }
    auto centre = [&](double u, double v) {
        Pt q = forward(u, v);
        return Pt{q.x - 0.5, q.y - 0.5};  // pixel-index coordinates
    };
    return {centre(3.5, 3.5), centre(3.5, N - 3.5), centre(N - 3.5, 3.5)};
}

// A picture packed as the decoder's callers pack it.
struct Dib {
    std::vector<uint8_t> bits;
    std::vector<GlyphPaletteEntry> palette;
    GlyphImage image{};
};

// bottomUp false stores the rows top-down, which the decoder reads as a vertically flipped picture.
inline Dib pack(const Canvas& c, int bpp, bool colourPalette = false, bool bottomUp = true) {
    Dib d;
    const size_t stride = ((static_cast<size_t>(bpp) * c.width + 31) / 32) * 4;
    d.bits.assign(stride * c.height, 0xA5);  // padding bytes hold junk on purpose
    if (bpp <= 8) {
        const int n = 1 << bpp;
        d.palette.resize(n);
        for (int i = 0; i < n; ++i) {
            const int g = bpp == 1 ? i * 255 : (bpp == 4 ? i * 17 : i);
            const int dd = colourPalette ? std::min({g, 255 - g, 40}) : 0;
            d.palette[i] = GlyphPaletteEntry{static_cast<uint8_t>(g), static_cast<uint8_t>(g - dd),
                                             static_cast<uint8_t>(g + dd), 0};
        }
    }
    for (int y = 0; y < c.height; ++y) {
        uint8_t* row = d.bits.data() + stride * (bottomUp ? c.height - 1 - y : y);
        if (bpp == 1 || bpp == 4) std::fill(row, row + (static_cast<size_t>(bpp) * c.width + 7) / 8, 0);
        for (int x = 0; x < c.width; ++x) {
            const uint8_t g = c.grey[static_cast<size_t>(y) * c.width + x];
            switch (bpp) {
            case 1:
                if (g >= 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            case 4: {
                const int idx = (g + 8) / 17;
                row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? idx << 4 : idx);
                break;
            }
            case 8: row[x] = g; break;
            default: {
                const int dd = colourPalette ? std::min({static_cast<int>(g), 255 - g, 40}) : 0;
                row[3 * x] = g;
                row[3 * x + 1] = static_cast<uint8_t>(g - dd);
                row[3 * x + 2] = static_cast<uint8_t>(g + dd);
            }
            }
        }
    }
    d.image.width = static_cast<uint32_t>(c.width);
    d.image.height = static_cast<uint32_t>(c.height);
    d.image.bits = d.bits.data();
    d.image.palette = d.palette.empty() ? nullptr : d.palette.data();
    d.image.bitsPerPixel = static_cast<uint16_t>(bpp);
    return d;
}

}  // namespace qrtest
