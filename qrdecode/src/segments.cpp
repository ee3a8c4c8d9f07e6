// Data segments: the corrected data bits of one symbol turned into the text the caller receives.
#include <cstdio>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
namespace {

class BitReader {
public:
    BitReader(const uint8_t* bits, int count) : bits_(bits), count_(count) {}
    int remaining() const { return count_ - pos_; }
    // Reads n bits, first most significant; false when the field runs past the data.
    bool read(int n, uint32_t& v) {
        if (n < 0 || n > remaining()) return false;
        v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | (bits_[pos_ + i] & 1u);
        pos_ += n;
        return true;
    }

private:
    const uint8_t* bits_;
    int count_;
    int pos_ = 0;
};

class TextWriter {
public:
    TextWriter(uint8_t* text, uint32_t& length) : text_(text), length_(length) { length_ = 0; }
    // Every write checks the room left: a hostile symbol must not run past the buffer.
    bool put(uint8_t b) {
        if (length_ >= static_cast<uint32_t>(kTextSize)) return false;
        text_[length_++] = b;
        return true;
    }
    bool put(const char* s) {
        for (; *s; ++s)
            if (!put(static_cast<uint8_t>(*s))) return false;
        return true;
    }

private:
    uint8_t* text_;
    uint32_t& length_;
};

int count_width(int mode, int version) {
    static const int widths[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
    const int band = version <= 9 ? 0 : (version <= 26 ? 1 : 2);
    const int row = mode == 1 ? 0 : mode == 2 ? 1 : mode == 4 ? 2 : 3;
    return widths[row][band];
}

uint8_t alnum_char(uint32_t v) {
    static const char table[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    return v < 45 ? static_cast<uint8_t>(table[v]) : 0;
}

}  // namespace

int parse_data_segments(int version, const uint8_t* bits, int bitCount, uint8_t* text, uint32_t& length) {
    BitReader in(bits, bitCount);
    TextWriter out(text, length);
    uint32_t mode = 0, count = 0, v = 0;
    while (in.remaining() >= 4) {
        in.read(4, mode);
        switch (mode) {
        case 1:  // numeric
            if (!in.read(count_width(1, version), count)) return 0;
            for (uint32_t g = 0; g < count / 3; ++g) {
                if (!in.read(10, v)) return 0;
                if (!out.put('0' + v / 100) || !out.put('0' + (v % 100) / 10) || !out.put('0' + v % 10)) return 0;
            }
            if (count % 3 == 1) {
                if (!in.read(4, v) || !out.put('0' + v)) return 0;
            } else if (count % 3 == 2) {
                if (!in.read(7, v) || !out.put('0' + v / 10) || !out.put('0' + v % 10)) return 0;
            }
            break;
        case 2:  // alphanumeric
            if (!in.read(count_width(2, version), count)) return 0;
            for (uint32_t p = 0; p < count / 2; ++p) {
                if (!in.read(11, v) || !out.put(alnum_char(v / 45)) || !out.put(alnum_char(v % 45))) return 0;
            }
            if (count % 2 == 1) {
                if (!in.read(6, v) || !out.put(alnum_char(v))) return 0;
            }
            break;
        case 3:  // structured append: index, total and parity are not used
            if (!in.read(16, v)) return 0;
            break;
        case 4:  // byte
            if (!in.read(count_width(4, version), count)) return 0;
            for (uint32_t i = 0; i < count; ++i)
                if (!in.read(8, v) || !out.put(static_cast<uint8_t>(v))) return 0;
            break;
        case 5:  // FNC1 in first position
            if (!out.put("]Q3")) return 0;
            break;
        case 7: {  // ECI
            uint32_t b = 0, designator = 0;
            if (!in.read(1, b)) return 0;
            if (b == 0) {
                if (!in.read(7, designator)) return 0;
            } else {
                if (!in.read(1, b)) return 0;
                if (b == 0) {
                    if (!in.read(14, designator)) return 0;
                } else {
                    if (!in.read(1, b)) return 0;
                    // A designator starting 111 is not defined: the symbol is not reported.
                    if (b != 0 || !in.read(21, designator)) return 0;
                }
            }
            char digits[16];
            std::snprintf(digits, sizeof digits, "%06u", designator);
            if (!out.put('\\') || !out.put(digits)) return 0;
            break;
        }
        case 8:  // kanji, as Shift JIS byte pairs
            if (!in.read(count_width(8, version), count)) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                if (!in.read(13, v)) return 0;
                uint32_t c = (v / 0xC0) * 0x100 + v % 0xC0;
                c += (c + 0x8140 <= 0x9FFC) ? 0x8140 : 0xC140;
                if (!out.put(static_cast<uint8_t>(c >> 8)) || !out.put(static_cast<uint8_t>(c & 0xFF))) return 0;
            }
            break;
        case 9:  // FNC1 in second position, then the application indicator
            if (!out.put("]Q5") || !in.read(8, v) || !out.put(static_cast<uint8_t>(v))) return 0;
            break;
        case 14:
        case 15:
            break;
        default:
            return 1;
        }
    }
    return 1;
}

}  // namespace glyphread
