// Binarisation, outline tracing and the square candidates that may be finder patterns.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
namespace {

void clear_border(uint8_t* a, int w, int h) {
    if (w <= 0 || h <= 0) return;
    std::memset(a, 0, w);
    std::memset(a + static_cast<size_t>(h - 1) * w, 0, w);
    for (int y = 0; y < h; ++y) {
        a[static_cast<size_t>(y) * w] = 0;
        a[static_cast<size_t>(y) * w + w - 1] = 0;
    }
}

int turn(int a, int b) {
    int t = b - a;
    if (t > 4) t -= 8;
    if (t < -4) t += 8;
    return t;
}

// True when a straight run may start at code i (needs i + 2 < n).
bool run_starts(const uint8_t* c, int i) {
    const int t1 = turn(c[i], c[i + 1]);
    return t1 == 0 || ((t1 == 1 || t1 == -1) && turn(c[i + 1], c[i + 2]) == -t1);
}

}  // namespace

Scale scale_for(double pixels) {
    if (pixels <= 8750000.0) return {1.0, 1};
    const double s = std::pow(2.0, pixels / 8750000.0);
    return {s, static_cast<int>(s)};
}

void edge_map_bilevel(const uint8_t* g, uint8_t* a, int w, int h) {
    // Every pixel inside is written, without a branch; the border clearing covers the rest.
    for (int y = 1; y + 1 < h; ++y) {
        const uint8_t* __restrict r0 = g + static_cast<size_t>(y - 1) * w;
        const uint8_t* __restrict r1 = r0 + w;
        const uint8_t* __restrict r2 = r1 + w;
        uint8_t* __restrict out = a + static_cast<size_t>(y) * w;
        for (int x = 1; x + 1 < w; ++x) {
            const uint8_t around = r0[x - 1] | r0[x] | r0[x + 1] | r1[x - 1] | r1[x + 1] | r2[x - 1] | r2[x] | r2[x + 1];
            out[x] = (r1[x] == 0 && around != 0) ? 255 : 0;
        }
    }
    clear_border(a, w, h);
}

namespace {

// One smoothing step as a lookup: step[p * 256 + v] = trunc(p + k * (v - p)), computed once per
// thread and k from the same product table of doubles, so the values are exactly those of the
// arithmetic form. For the k in use (0.1) the table equals p + floor((v - p) / 10); that is checked
// entry by entry, and only then the column passes use the integer form, which vectorises.
struct SmoothingSteps {
    double k = -1;
    std::vector<uint8_t> step;
    bool tenth = false;
};

const SmoothingSteps& smoothing_steps(double k) {
    thread_local SmoothingSteps s;
    if (s.k != k) {
        double product[512];
        for (int d = -256; d < 256; ++d) product[d + 256] = k * d;
        s.step.resize(256 * 256);
        s.tenth = true;
        for (int p = 0; p < 256; ++p)
            for (int v = 0; v < 256; ++v) {
                const uint8_t r = static_cast<uint8_t>(static_cast<int>(p + product[v - p + 256]));
                s.step[p * 256 + v] = r;
                s.tenth &= r == p + (v - p + 260) / 10 - 26;
            }
        s.k = k;
    }
    return s;
}

// The integer form of one smoothing step over a row; integer only, so every instruction set the
// loader picks gives the same bytes.
struct TenthStep {
    __attribute__((always_inline)) void operator()(uint8_t* __restrict row, const uint8_t* __restrict prev, int w) const {
        for (int x = 0; x < w; ++x) {
            const uint16_t t = static_cast<uint16_t>(row[x] + 260 - prev[x]);
            row[x] = static_cast<uint8_t>(prev[x] + t / 10 - 26);
        }
    }
};

// The step from the product table: row = smoothed from its already smoothed neighbour row.
struct TableStep {
    const uint8_t* step;
    void operator()(uint8_t* __restrict row, const uint8_t* __restrict prev, int w) const {
        for (int x = 0; x < w; ++x) row[x] = step[prev[x] * 256 + row[x]];
    }
};

// Transposes a w x h picture (rows of w) into h x w (rows of h), 16 x 16 blocks at a time, a
// strip of columns after another: the blocks down a strip write on along the same sixteen rows
// of dst, so that each of their cache lines is filled while it is held.
void transpose(const uint8_t* __restrict src, uint8_t* __restrict dst, int w, int h) {
    int yFull = 0, xFull = 0;  // the blocks cover rows 0 ... yFull - 1, columns 0 ... xFull - 1
#ifdef __SSE2__
    yFull = h - h % 16;
    xFull = w - w % 16;
    for (int x0 = 0; x0 < xFull; x0 += 16)
        for (int y0 = 0; y0 < yFull; y0 += 16) {
            __m128i a[16], b[16];
            for (int i = 0; i < 16; ++i)
                a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(y0 + i) * w + x0));
            // Four rounds of interleaving row i with row i + 8 transpose the block.
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < 8; ++i) {
                    b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
                    b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
                }
                for (int i = 0; i < 16; ++i) a[i] = b[i];
            }
            for (int i = 0; i < 16; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(x0 + i) * h + y0), a[i]);
        }
#endif
    for (int y = 0; y < h; ++y)
        for (int x = y < yFull ? xFull : 0; x < w; ++x) dst[static_cast<size_t>(x) * h + y] = src[static_cast<size_t>(y) * w + x];
}

// The two smoothing passes along the rows of a picture, scalar: each row is a recursion of its own.
void smooth_along_rows(uint8_t* c, int w, int h, const uint8_t* step) {
    // Rows are independent: eight are smoothed side by side to keep the recursion's latency hidden.
    constexpr int kBand = 8;
    for (int y0 = 0; y0 < h; y0 += kBand) {
        const int rows = std::min(kBand, h - y0);
        uint8_t* r[kBand];
        for (int i = 0; i < rows; ++i) r[i] = c + static_cast<size_t>(y0 + i) * w;
        unsigned prev[kBand];
        for (int i = 0; i < rows; ++i) prev[i] = r[i][0];
        for (int x = 1; x < w; ++x)
            for (int i = 0; i < rows; ++i) r[i][x] = static_cast<uint8_t>(prev[i] = step[prev[i] * 256 + r[i][x]]);
        for (int i = 0; i < rows; ++i) prev[i] = r[i][w - 1];
        for (int x = w - 2; x >= 0; --x)
            for (int i = 0; i < rows; ++i) r[i][x] = static_cast<uint8_t>(prev[i] = step[prev[i] * 256 + r[i][x]]);
    }
}

// The column passes, row by row: each pixel still sees its already smoothed vertical neighbour.
// Once the upward pass has smoothed a row it is final, and is turned into light (255) or dark (0);
// then the light pixels with a dark 4-neighbour are marked into a, for a row whose neighbour rows
// are decided. Marking a pixel never turns it dark, so the test can read the unmarked picture and
// needs no branches. The first and last row are left to the border clearing, and so are the first
// and last column, which are marked with the rest (their left and right neighbours lie in the rows
// beside) so that a row has no odd end.
template <class Step>
__attribute__((always_inline)) inline void column_passes(uint8_t* c, const uint8_t* g, uint8_t* a, int w, int h,
                                                         const Step& step) {
    for (int y = 1; y < h; ++y) step(c + static_cast<size_t>(y) * w, c + static_cast<size_t>(y - 1) * w, w);
    auto light = [&](int y) {
        const uint8_t* __restrict gr = g + static_cast<size_t>(y) * w;
        uint8_t* __restrict cr = c + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) cr[x] = gr[x] > cr[x] ? 255 : 0;
    };
    auto mark = [&](int y) {
        const uint8_t* __restrict l = c + static_cast<size_t>(y) * w;
        uint8_t* __restrict out = a + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(l[x] & ~(l[x - 1] & l[x + 1] & l[x - w] & l[x + w]));
    };
    if (h >= 1) {
        for (int y = h - 2; y >= 0; --y) {
            step(c + static_cast<size_t>(y) * w, c + static_cast<size_t>(y + 1) * w, w);
            light(y + 1);
            if (y + 2 <= h - 2) mark(y + 2);
        }
        light(0);
        if (1 <= h - 2) mark(1);
    }
}

// The passes along the rows, run on the transposed picture t (w rows of h).
template <class Step>
__attribute__((always_inline)) inline void row_passes(uint8_t* t, int w, int h, const Step& step) {
    for (int x = 1; x < w; ++x) step(t + static_cast<size_t>(x) * h, t + static_cast<size_t>(x - 1) * h, h);
    for (int x = w - 2; x >= 0; --x) step(t + static_cast<size_t>(x) * h, t + static_cast<size_t>(x + 1) * h, h);
}

// The integer passes a whole picture at a time, so that the loader's choice of instruction set is
// made once a pass and the row loops keep their constants: the passes along the rows and the
// column passes.
GLYPHREAD_VECTOR_CLONES void tenth_row_passes(uint8_t* t, int w, int h) { row_passes(t, w, h, TenthStep{}); }

GLYPHREAD_VECTOR_CLONES void tenth_column_passes(uint8_t* c, const uint8_t* g, uint8_t* a, int w, int h) {
    column_passes(c, g, a, w, h, TenthStep{});
}

#ifdef GLYPHREAD_AVX2
// The integer step written out for AVX2, 32 pixels at a time: the bytes are widened within each
// 128-bit half and packed back within it, which leaves them in order, where the vectoriser's
// widening crosses the halves and needs a shuffle more on the path from one row to the next. The
// same integer arithmetic in fewer operations: each pixel beside 255 - prev, summed in pairs,
// gives t = row + 255 - prev (0 ... 510) in 16 bits, and the rounding multiply by 3277 gives
// floor((t * 3277 + 2^14) / 2^15) = floor((t + 5) / 10) for every such t (3277 / 2^15 exceeds
// 1/10 by less than 0.1 / 510), so the quotient is (row + 260 - prev) / 10 as in the plain step:
// the same bytes. The last pixels of a row by the plain step.
struct TenthStepAvx2 {
    __attribute__((target("avx2"))) void operator()(uint8_t* __restrict row,
                                                  const uint8_t* __restrict prev, int w) const {
        const __m256i ones = _mm256_set1_epi8(1), flip = _mm256_set1_epi8(-1), tenth = _mm256_set1_epi16(3277),
                      back = _mm256_set1_epi8(26);
        int x = 0;
        for (; x + 32 <= w; x += 32) {
            const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + x));
            const __m256i np = _mm256_xor_si256(p, flip);
            const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r, np), ones);
            const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r, np), ones);
            const __m256i q = _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, tenth), _mm256_mulhrs_epi16(hi, tenth));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_sub_epi8(_mm256_add_epi8(p, q), back));
        }
        TenthStep{}(row + x, prev + x, w - x);
    }
};

__attribute__((target("avx2"))) void tenth_row_passes_avx2(uint8_t* t, int w, int h) { row_passes(t, w, h, TenthStepAvx2{}); }

__attribute__((target("avx2"))) void tenth_column_passes_avx2(uint8_t* c, const uint8_t* g, uint8_t* a, int w, int h) {
    column_passes(c, g, a, w, h, TenthStepAvx2{});
}

// Read while the library's statics are made, which may be before the compiler's own check of the
// processor has run: so it is run here first.
const bool g_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

void edge_map_adaptive(const uint8_t* g, uint8_t* a, uint8_t* c, int w, int h, double k) {
    if (k < 0.01) k = 0.01;
    if (k > 0.99) k = 0.99;
    const SmoothingSteps& steps = smoothing_steps(k);
    const size_t n = static_cast<size_t>(w) * h;
    if (steps.tenth) {
        // The passes along the rows run on the transposed picture (in plane a, free until the end),
        // where each is a pass over whole rows again and vectorises like the column passes.
        transpose(g, a, w, h);
#ifdef GLYPHREAD_AVX2
        if (g_avx2) {
            tenth_row_passes_avx2(a, w, h);
            transpose(a, c, h, w);
            tenth_column_passes_avx2(c, g, a, w, h);
        } else
#endif
        {
            tenth_row_passes(a, w, h);
            transpose(a, c, h, w);
            tenth_column_passes(c, g, a, w, h);
        }
    } else {
        std::memcpy(c, g, n);
        smooth_along_rows(c, w, h, steps.step.data());
        column_passes(c, g, a, w, h, TableStep{steps.step.data()});
    }
    clear_border(a, w, h);
}

namespace {

// Three codes at a time: starting at y, the three steps add 2 y * dx + local to the doubled sum and
// dy to y, where dx, dy and local depend only on the codes; odd counts the diagonal steps.
struct ChainTriples {
    struct Triple {
        int8_t dx, dy, local, odd;
    } t[512];
    constexpr ChainTriples() : t() {
        for (int i = 0; i < 512; ++i) {
            int y = 0, twice = 0, dx = 0, odd = 0;
            for (int k = 0; k < 3; ++k) {
                const int c = i >> (3 * k) & 7;
                twice += kDx[c] * (2 * y + kDy[c]);
                y += kDy[c];
                dx += kDx[c];
                odd += c & 1;
            }
            t[i] = Triple{static_cast<int8_t>(dx), static_cast<int8_t>(y), static_cast<int8_t>(twice), static_cast<int8_t>(odd)};
        }
    }
};
constexpr ChainTriples kChainTriples;

#ifdef GLYPHREAD_AVX2
// The same sums sixteen codes at a time, for a chain of 16 codes or more; the last block is the
// chain's last sixteen codes, with those already summed turned into code 8, which moves by 0 (so
// that no read leaves the chain and no tail is left). In a block, with p the running sum of dy to
// and with each step and Y the y before the block, a step adds dx * (2 (Y + p - dy) + dy) =
// 2 Y dx + dx (2 p - dy): so the block adds 2 Y times its sum of dx, and the sum of dx (2 p - dy).
// Within a block |p| <= 16 and |2 p - dy| <= 33, so every lane sum fits a signed byte, and
// dx (2 p - dy) is the sign of dx applied, dx being -1, 0 or 1. The whole-chain sums stay in long,
// as the plain loop's do: the same integers.
__attribute__((target("avx2"))) void chain_blocks_avx2(const uint8_t* codes, int n, long& twice, long& y, int& odd) {
    const __m128i dxOf = _mm_setr_epi8(1, 1, 0, -1, -1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i dyOf = _mm_setr_epi8(0, -1, -1, -1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i seven = _mm_set1_epi8(7), eight = _mm_set1_epi8(8), bias = _mm_set1_epi8(static_cast<char>(0x80)),
                  zero = _mm_setzero_si128(), lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The sum of sixteen signed bytes, through the unsigned sum of them moved up by 128.
    auto sum16 = [&](__m128i v) {
        const __m128i s = _mm_sad_epu8(_mm_xor_si128(v, bias), zero);
        return static_cast<long>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4)) - 16 * 128;
    };
    for (int i = 0; i < n; i += 16) {
        const int at = std::min(i, n - 16);
        const __m128i summed = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(i - at)), lane);
        const __m128i c = _mm_or_si128(_mm_andnot_si128(summed, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at)), seven)),
                                       _mm_and_si128(summed, eight));
        const __m128i dx = _mm_shuffle_epi8(dxOf, c), dy = _mm_shuffle_epi8(dyOf, c);
        __m128i p = _mm_add_epi8(dy, _mm_slli_si128(dy, 1));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 2));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 4));
        p = _mm_add_epi8(p, _mm_slli_si128(p, 8));
        const __m128i local = _mm_sign_epi8(_mm_sub_epi8(_mm_add_epi8(p, p), dy), dx);
        twice += 2 * y * sum16(dx) + sum16(local);
        y += static_cast<int8_t>(_mm_extract_epi8(p, 15));
        odd += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(c, 7))));
    }
}
#endif

}  // namespace

void chain_measures(const uint8_t* codes, int n, int& area, int& perimeter) {
    // Twice the sum of dx * (y + dy / 2), in integers: every term is a whole or half number.
    long twice = 0, y = 0;
    int odd = 0, i = 0;
#ifdef GLYPHREAD_AVX2
    if (g_avx2 && n >= 16) {
        chain_blocks_avx2(codes, n, twice, y, odd);
        i = n;
    }
#endif
    for (; i + 3 <= n; i += 3) {
        const ChainTriples::Triple& t = kChainTriples.t[(codes[i] & 7) | (codes[i + 1] & 7) << 3 | (codes[i + 2] & 7) << 6];
        twice += 2 * y * t.dx + t.local;
        y += t.dy;
        odd += t.odd;
    }
    for (; i < n; ++i) {
        const int c = codes[i] & 7;
        twice += kDx[c] * (2 * y + kDy[c]);
        y += kDy[c];
        odd += c & 1;
    }
    const int even = n - odd;
    perimeter = static_cast<int>(even + odd * std::sqrt(2.0) + 0.5);
    area = static_cast<int>(std::labs(twice) / 2.0 + perimeter / 2 + 0.5);
}

void shape_filter(CandidateList& list, double ratioTol, int minArea, int maxArea, double distRatioTol,
                  double minNearDist2, double minFarDist2, bool measured) {
    for (SquareCandidate& c : list) {
        if (!c.selected) continue;
        if (!measured) chain_measures(c.codes.data(), c.length, c.area, c.perimeter);
        if (!shape_ratio_passes(c.area, c.perimeter, ratioTol, minArea, maxArea)) {
            c.selected = 0;
            continue;
        }
        // Whole-number sums: exact in an integer, and the same doubles as adding one point at a time.
        long x = c.startX, y = c.startY, sx = x, sy = y;
        for (int i = 0; i < c.length; ++i) {
            x += kDx[c.codes[i]];
            y += kDy[c.codes[i]];
            sx += x;
            sy += y;
        }
        c.centreX = static_cast<double>(sx) / (c.length + 1);
        c.centreY = static_cast<double>(sy) / (c.length + 1);
        x = c.startX;
        y = c.startY;
        auto dist2 = [&](long px, long py) {
            const double dx = px - c.centreX, dy = py - c.centreY;
            return dx * dx + dy * dy;
        };
        // The nearest and the first farthest point, without a branch on each point's distance and
        // in four interleaved lanes (point k in lane k mod 4), merged after: the nearest of the
        // four, and of the farthest the first point. A point nearer than minNearDist2 settles it:
        // the outline is dropped whatever the others are, and nothing reads a dropped outline's
        // farthest point, so the walk stops at the first such point (on noise, one of the first
        // few).
        const uint8_t* const codes = c.codes.data();
        constexpr int kLanes = 4;
        double nearD[kLanes], farD[kLanes];
        long farAt[kLanes], farX[kLanes], farY[kLanes];
        const double d0 = dist2(x, y);
        bool tooNear = d0 < minNearDist2;
        for (int l = 0; l < kLanes; ++l) {
            nearD[l] = farD[l] = d0;
            farAt[l] = 0;
            farX[l] = x;
            farY[l] = y;
        }
        for (int i = 0; i < c.length && !tooNear; i += kLanes) {
            for (int l = 0; l < kLanes && i + l < c.length; ++l) {
                x += kDx[codes[i + l]];
                y += kDy[codes[i + l]];
                const double d = dist2(x, y);
                tooNear |= d < minNearDist2;
                nearD[l] = d < nearD[l] ? d : nearD[l];
                const bool farther = d > farD[l];
                farD[l] = farther ? d : farD[l];
                farAt[l] = farther ? i + l + 1 : farAt[l];
                farX[l] = farther ? x : farX[l];
                farY[l] = farther ? y : farY[l];
            }
        }
        if (tooNear) {
            c.selected = 0;
            continue;
        }
        int f = 0;
        double nearest = nearD[0];
        for (int l = 1; l < kLanes; ++l) {
            nearest = nearD[l] < nearest ? nearD[l] : nearest;
            if (farD[l] > farD[f] || (farD[l] == farD[f] && farAt[l] < farAt[f])) f = l;
        }
        const double nearD0 = nearest, farD0 = farD[f];
        c.farX = static_cast<int32_t>(farX[f]);
        c.farY = static_cast<int32_t>(farY[f]);
        c.farDist2 = farD0;
        if (farD0 < minFarDist2 || nearD0 < minNearDist2) {
            c.selected = 0;
            continue;
        }
        const double r = 2.0 * nearD0 / farD0;
        if (r < 1.0 / distRatioTol || r > distRatioTol) c.selected = 0;
    }
}

void concentric_count(CandidateList& list, int w, int h) {
    // The counter plane is kept all zero between calls: only the cells counted here are cleared after.
    uint8_t* counter = scratch(Scratch::Counter, static_cast<size_t>(w) * h);
    if (!counter) throw std::bad_alloc();
    auto cell = [&](const SquareCandidate& c) -> uint8_t* {
        const int row = static_cast<int>(c.centreY + 0.5), col = static_cast<int>(c.centreX);
        return row >= 0 && row < h && col >= 0 && col < w ? counter + static_cast<size_t>(row) * w + col : nullptr;
    };
    std::vector<uint8_t*> counted;
    counted.reserve(list.size());  // before any cell is counted, so that a failure leaves the plane clear
    for (const SquareCandidate& c : list) {
        if (!c.selected) continue;
        if (uint8_t* p = cell(c)) {
            ++*p;
            counted.push_back(p);
        }
    }
    for (SquareCandidate& c : list) {
        if (!c.selected) continue;
        const int cx = static_cast<int>(c.centreX + 0.5), cy = static_cast<int>(c.centreY + 0.5);
        int sum = 0;
        for (int y = std::max(cy - 2, 0); y < std::min(cy + 3, h); ++y)
            for (int x = std::max(cx - 2, 0); x < std::min(cx + 3, w); ++x) sum += counter[static_cast<size_t>(y) * w + x];
        c.concentric = sum;
        if (sum <= 1 && c.area > 400) c.selected = 0;
    }
    for (uint8_t* p : counted) *p = 0;
}

void remove_duplicates(CandidateList& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].selected) continue;
        for (size_t j = i + 1; j < list.size(); ++j) {
            if (!list[j].selected) continue;
            if (std::fabs(list[i].centreX - list[j].centreX) < 5 && std::fabs(list[i].centreY - list[j].centreY) < 5) {
                if (list[j].area < list[i].area)
                    list[j].selected = 0;
                else
                    list[i].selected = 0;
            }
        }
    }
}

int straight_runs(const uint8_t* c, int n) {
    int i = 0;
    while (n - i >= 3 && !run_starts(c, i)) ++i;
    ++i;  // step over the run's first code
    int count = 0, h = 0, sum = 0, run = 0;
    for (; i < n; ++i) {
        const int t = turn(c[i - 1], c[i]);
        h += t;
        if (h != 0)
            sum += h;
        else if (sum <= 3)
            sum = 0;
        run += 1;
        if (std::abs(sum) >= 4 || std::abs(h) >= 2) {
            if (run >= 10 && ++count == 4) return count;
            while (n - i >= 3 && !run_starts(c, i)) ++i;
            sum = h = run = 0;
        }
    }
    if (sum < 4 && run >= 10) ++count;
    return count;
}

void thin_candidates(CandidateList& list) {
    int selected = 0;
    for (const SquareCandidate& c : list) selected += c.selected;
    if (selected <= 50) return;
    for (SquareCandidate& c : list)
        if (c.selected && straight_runs(c.codes.data(), c.length) <= 2) c.selected = 0;
}

bool find_candidates(const GlyphWork& work, std::vector<SquareCandidate>& table) {
    table.clear();
    const int w = work.width, h = work.height;
    if (w <= 0 || h <= 0) return true;
    const size_t n = static_cast<size_t>(w) * h;
    const Scale sc = scale_for(static_cast<double>(n));
    // Outlines that the shape filter's first test drops are not kept: nothing after it reads them.
    const OutlineFilter keep{1.25, 25 * sc.t, 1000000};
    CandidateList list;
    {
        uint8_t* planes = scratch(Scratch::Planes, 3 * n);
        if (!planes) return false;
        uint8_t *a = planes, *b = planes + n, *c = planes + 2 * n;
        if (work.sourceBits == 1)
            edge_map_bilevel(work.pixels, a, w, h);
        else
            edge_map_adaptive(work.pixels, a, c, w, h, 0.1);
        clear_border(a, w, h);
        try {
            list = trace_outlines(a, b, w, h, 12 * sc.t, 9 * sc.t, 0, &keep);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    shape_filter(list, keep.ratioTol, keep.minArea, keep.maxArea, 1.44, 9 * sc.s, 16 * sc.s, true);
    concentric_count(list, w, h);
    remove_duplicates(list);
    thin_candidates(list);
    for (SquareCandidate& c : list) {
        if (!c.selected) continue;
        table.push_back(std::move(c));
        if (table.size() == static_cast<size_t>(kMaxCandidates)) {
            message("too many Squres");
            break;
        }
    }
    return true;
}

}  // namespace glyphread
