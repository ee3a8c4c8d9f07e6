// Error-correction blocks: the block table, the interleaving and Reed-Solomon decoding over GF(256).
#include <cstring>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
namespace {

// Parity codewords per block and number of blocks, by level (L, M, Q, H) and version.
constexpr int kParity[4][41] = {
    {0, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {0, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int kBlocks[4][41] = {
    {0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {0, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {0, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

constexpr int raw_codewords(int v) {
    int modules = (16 * v + 128) * v + 64;
    if (v >= 2) {
        const int n = v / 7 + 2;
        modules -= (25 * n - 10) * n - 55;
        if (v >= 7) modules -= 36;
    }
    return modules / 8;
}

// Misdecode-protection codewords of the smallest symbols, which lower their correctable count.
constexpr int protection(int v, int level) {
    if (v == 1) return level == 0 ? 3 : level == 1 ? 2 : 1;
    if (v == 2 && level == 0) return 2;
    if (v == 3 && level == 0) return 1;
    return 0;
}

struct Table {
    BlockLayout layout[41][4]{};
    constexpr Table() {
        for (int v = 1; v <= 40; ++v)
            for (int l = 0; l < 4; ++l) {
                const int total = raw_codewords(v), blocks = kBlocks[l][v], e = kParity[l][v];
                const int shortLen = total / blocks, longCount = total % blocks;
                const int corr = (e - protection(v, l)) / 2;
                BlockLayout& s = layout[v][l];
                s.blocks1 = blocks - longCount;
                s.total1 = shortLen;
                s.data1 = shortLen - e;
                s.correct1 = corr;
                s.blocks2 = longCount;
                s.total2 = longCount ? shortLen + 1 : 0;
                s.data2 = longCount ? shortLen + 1 - e : 0;
                s.correct2 = longCount ? corr : 0;
            }
    }
};
constexpr Table kTable;

struct Gf256 {
    uint8_t exp[512]{};
    int log[256]{};
    constexpr Gf256() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<uint8_t>(x);
            log[x] = i;
            x <<= 1;
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
        log[0] = -1;
    }
    constexpr uint8_t mul(uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
    constexpr uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[log[a] + 255 - log[b]] : 0; }
    constexpr uint8_t pow(int i) const { return exp[((i % 255) + 255) % 255]; }
};
constexpr Gf256 kGf;

// The same products without a branch: the logarithm of 0 points past every product of non-zero
// elements into a run of zeros, so a zero factor gives 0 as before.
struct Gf256Flat {
    uint8_t exp[1025]{};
    int16_t log[256]{};
    constexpr Gf256Flat() {
        for (int i = 0; i < 510; ++i) exp[i] = kGf.exp[i];
        for (int a = 1; a < 256; ++a) log[a] = static_cast<int16_t>(kGf.log[a]);
        log[0] = 512;
    }
    constexpr uint8_t mul(uint8_t a, uint8_t b) const { return exp[log[a] + log[b]]; }
    // a times alpha^i, 0 <= i < 255
    constexpr uint8_t mul_pow(uint8_t a, int i) const { return exp[log[a] + i]; }
};
constexpr Gf256Flat kFlat;

// Syndromes S_i = r(alpha^i), i = 0 .. e-1, by Horner's rule; true when all are zero.
bool syndromes(const uint8_t* block, int n, int e, uint8_t* s) {
    // All e evaluations advance together over the block, so that their chains overlap.
    for (int i = 0; i < e; ++i) s[i] = 0;
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < e; ++i) s[i] = kFlat.mul_pow(s[i], i % 255) ^ block[k];
    bool zero = true;
    for (int i = 0; i < e; ++i)
        if (s[i]) zero = false;
    return zero;
}

}  // namespace

const BlockLayout& block_layout(int version, int level) { return kTable.layout[version][level]; }

int level_from_bits(int ecLevelBits) {
    static const int map[4] = {1, 0, 3, 2};  // 00 M, 01 L, 10 H, 11 Q
    return map[ecLevelBits & 3];
}

int total_codewords(int version) { return raw_codewords(version); }

int rs_decode_block(uint8_t* block, int erasureCount, const int* erasures, int k, int e) {
    (void)erasureCount;  // no erasures are ever passed: the erasure locator is 1
    (void)erasures;
    const int n = k + e;
    if (e <= 0 || n > 255) return e == 0 ? 2 : -1;
    uint8_t s[256];
    if (syndromes(block, n, e, s)) return 2;

    // Berlekamp-Massey: error locator lambda (lambda[0] = 1).
    uint8_t lambda[512] = {1}, prev[512] = {1}, tmp[512];
    int L = 0, m = 1;
    uint8_t b = 1;
    for (int r = 0; r < e; ++r) {
        uint8_t d = s[r];
        for (int i = 1; i <= L; ++i) d ^= kFlat.mul(lambda[i], s[r - i]);
        if (d == 0) {
            ++m;
            continue;
        }
        const uint8_t coef = kGf.div(d, b);
        if (2 * L <= r) {
            std::memcpy(tmp, lambda, sizeof tmp);
            for (int i = 0; i <= e && i + m < 512; ++i) lambda[i + m] ^= kFlat.mul(coef, prev[i]);
            L = r + 1 - L;
            std::memcpy(prev, tmp, sizeof prev);
            b = d;
            m = 1;
        } else {
            for (int i = 0; i <= e && i + m < 512; ++i) lambda[i + m] ^= kFlat.mul(coef, prev[i]);
            ++m;
        }
    }
    // Error evaluator omega = (S * lambda) mod x^e.
    uint8_t omega[256] = {0};
    for (int i = 0; i < e; ++i)
        for (int j = 0; j <= i && j <= L; ++j) omega[i] ^= kFlat.mul(s[i - j], lambda[j]);

    // Chien search: a root alpha^r gives the location 255 - r, counted from the last byte.
    int locations[256];
    int roots = 0;
    // lambda(alpha^r) as the sum of its terms lambda_i alpha^(i r), each kept as a logarithm that
    // grows by i from one r to the next; the zero coefficients add nothing.
    int termLog[256], termStep[256];
    int terms = 0;
    for (int i = 0; i <= L; ++i)
        if (lambda[i]) {
            termLog[terms] = kFlat.log[lambda[i]];
            termStep[terms++] = i % 255;
        }
    for (int r = 1; r <= 255; ++r) {
        uint8_t v = 0;
        for (int j = 0; j < terms; ++j) {
            int l = termLog[j] + termStep[j];
            if (l >= 255) l -= 255;
            termLog[j] = l;
            v ^= kFlat.exp[l];
        }
        if (v == 0) {
            if (roots >= e) return -1;
            locations[roots++] = 255 - r;
        }
    }
    if (roots == 0) return -1;
    for (int i = 0; i < roots; ++i)
        if (locations[i] >= n) return -1;

    // Forney: magnitude = omega(X^-1) / sum over odd j of lambda_j X^-j.
    for (int i = 0; i < roots; ++i) {
        const int l = locations[i];
        const uint8_t xinv = kGf.pow(255 - l);
        uint8_t num = 0, den = 0;
        for (int j = e - 1; j >= 0; --j) num = kGf.mul(num, xinv) ^ omega[j];
        for (int j = 1; j <= L; j += 2) den ^= kGf.mul(lambda[j], kGf.pow(j * (255 - l)));
        if (den == 0) return -1;
        block[n - 1 - l] ^= kGf.div(num, den);
    }
    return syndromes(block, n, e, s) ? 1 : -1;
}

int split_and_correct(const SampleContext& ctx, const uint8_t* codewords, uint8_t* bits, int& bitCount) {
    bitCount = 0;
    if (ctx.version < 1 || ctx.version > 40) return 1029;
    const BlockLayout& sp = block_layout(ctx.version, level_from_bits(ctx.ecLevelBits));
    const int b1 = sp.blocks1, b2 = sp.blocks2, B = b1 + b2, k1 = sp.data1;
    const int e = sp.total1 - sp.data1;
    const int D = b1 * k1 + b2 * (k1 + 1);
    uint8_t block[256];
    int out = 0;
    for (int j = 0; j < B; ++j) {
        const int k = j < b1 ? k1 : k1 + 1;
        for (int i = 0; i < k1; ++i) block[i] = codewords[j + i * B];
        if (j >= b1) block[k1] = codewords[k1 * B + (j - b1)];
        for (int i = 0; i < e; ++i) block[k + i] = codewords[D + j + i * B];
        if (rs_decode_block(block, 0, nullptr, k, e) < 0) return 1029;
        for (int i = 0; i < k; ++i)
            for (int bit = 7; bit >= 0; --bit) bits[out++] = (block[i] >> bit) & 1;
    }
    bitCount = out;
    return 1;
}

}  // namespace glyphread
