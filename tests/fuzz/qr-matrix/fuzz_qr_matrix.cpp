// The matrix decoder on module matrices from the input. Byte 0: version; byte 1: level and mask
// written as a valid format word (bit 7 clear) or left as the input gives it (bit 7 set); the rest:
// one bit a module, columns in order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
void message(const char*) {}
}  // namespace glyphread

using namespace glyphread;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int version = data[0] % 40 + 1, N = 4 * version + 17;
    std::vector<uint8_t> m(kMatrixSize, 0);
    size_t bit = 0;
    const size_t nbits = (size - 2) * 8;
    for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y, ++bit) {
            const size_t b = bit % nbits;
            m[x * kMatrixSide + y] = (data[2 + b / 8] >> (7 - b % 8)) & 1;
        }
    if (!(data[1] & 0x80)) {
        const int fmt = data[1] & 31;
        int rem = fmt << 10;
        for (int b = 14; b >= 10; --b)
            if (rem & (1 << b)) rem ^= 0x537 << (b - 10);
        const int w = ((fmt << 10) | rem) ^ 0x5412;
        for (int i = 0; i < 15; ++i) {
            const uint8_t v = (w >> i) & 1;
            int x1, y1, x2, y2;
            if (i <= 5) { x1 = 8; y1 = i; } else if (i == 6) { x1 = 8; y1 = 7; } else if (i == 7) { x1 = 8; y1 = 8; }
            else if (i == 8) { x1 = 7; y1 = 8; } else { x1 = 14 - i; y1 = 8; }
            if (i <= 7) { x2 = N - 1 - i; y2 = 8; } else { x2 = 8; y2 = N - 15 + i; }
            m[x1 * kMatrixSide + y1] = v;
            m[x2 * kMatrixSide + y2] = v;
        }
    }
    SampleContext ctx;
    ctx.version = version;
    static Text text;
    const int r = decode_symbol_matrix(ctx, m.data(), text);
    if (r != 0 && r != 1 && r != 1028 && r != 1029) __builtin_trap();
    if (text.length > static_cast<uint32_t>(kTextSize)) __builtin_trap();
    return 0;
}
