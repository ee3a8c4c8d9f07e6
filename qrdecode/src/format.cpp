// Format information (binary BCH decoding), function modules, unmasking and codeword placement.
#include <cstdio>
#include <vector>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {

// Build with -DGLYPHREAD_TRACE=1 to have the format decoder's trace on stdout from the start.
#ifndef GLYPHREAD_TRACE
#define GLYPHREAD_TRACE 0
#endif
// Turns a sampled module matrix into text, working in place on the matrix. decode_symbol_matrix
// reads the masked format bits, has bch_decode_format correct them, and takes the error correction
// level and mask number from the result. It then overwrites the function modules with values above
// 1, which is how unmask and read_codewords tell them from data modules (0 or 1). The order is
// fixed: marking destroys the format bits, so they are read first, and the data is unmasked before
// it is collected. A result of 1028 means a bad version or format, 1029 too few or uncorrectable
// codewords.
std::atomic<bool> g_trace{GLYPHREAD_TRACE != 0};

namespace {

bool tracing() { return g_trace.load(std::memory_order_relaxed); }

// GF(2^m) tables built per call, so that concurrent decodes share nothing.
struct SmallField {
    int m = 0, size = 0;  // size = 2^m - 1
    std::vector<int> exp, log;
    bool build(int mm) {
        static const int prim[] = {0, 0, 0x7, 0xB, 0x13, 0x25, 0x43, 0x89, 0x11D};
        if (mm < 2 || mm > 8) return false;
        m = mm;
        size = (1 << m) - 1;
        // Two periods of the powers, so that mul and div can index with a sum of logs (at most 2 *
        // size - 1) without reducing it.
        exp.assign(2 * size + 2, 0);
        // log[0] stays -1, as zero has no logarithm; mul and div test for a zero operand a before
        // using the table.
        log.assign(size + 1, -1);
        int x = 1;
        for (int i = 0; i < size; ++i) {
            exp[i] = x;
            log[x] = i;
            x <<= 1;
            // Reduces by the primitive polynomial: for m = 4, 8 doubles to 16, and 16 ^ 0x13 = 3.
            if (x & (1 << m)) x ^= prim[m];
        }
        for (int i = size; i < 2 * size + 2; ++i) exp[i] = exp[i - size];
        return true;
    }
    int mul(int a, int b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
    // b must not be zero. The decoder's divisor starts at 1 and is replaced only by a nonzero
    // discrepancy.
    int div(int a, int b) const { return a ? exp[log[a] + size - log[b]] : 0; }
    int pow(long i) const { return exp[((i % size) + size) % size]; }
};

void trace_poly(const char* label, const std::vector<int>& v, const char* fmt) {
    std::printf("%s", label);
    for (int c : v) std::printf(fmt, c);
    std::printf("\n");
}

}  // namespace

// Index i of in and out is the coefficient of x^i. Returns 2 when the word was already a codeword,
// 1 when errors were corrected, and -1 on failure; a word that cannot be corrected is left in out
// as received.
int bch_decode_format(const int* in, int* out, int n, int m, int t) {
    SmallField f;
    if (!f.build(m) || n < 1 || n > f.size || t < 0) {
        if (tracing()) std::printf("Parameters invalid!\n");
        return -1;
    }
    for (int i = 0; i < n; ++i) out[i] = in[i] & 1;

    // Generator: product of the minimal polynomials of the cycle sets holding any of 1 .. 2t.
    if (tracing() && m > 9) std::printf("Computing cycle sets modulo %d\n(This may take some time)...\n", n);
    std::vector<int> g{1};  // coefficients over GF(2^m), lowest first
    std::vector<bool> seen(n, false);
    for (int start = 1; start < n; ++start) {
        if (seen[start]) continue;
        std::vector<int> coset;
        // Doubling the exponent gives the conjugate roots, which must enter the generator together
        // for its coefficients to be 0 or 1. For n = 15 and t = 3 the sets of 1, 3 and 5 are taken
        // (4 + 4 + 2 roots), so k = 15 - 10 = 5.
        for (int j = start; !seen[j]; j = (2 * j) % n) {
            seen[j] = true;
            coset.push_back(j);
        }
        bool wanted = false;
        for (int j : coset) wanted |= (j >= 1 && j <= 2 * t);
        if (!wanted) continue;
        for (int j : coset) {  // g *= (x + alpha^j)
            std::vector<int> ng(g.size() + 1, 0);
            for (size_t i = 0; i < g.size(); ++i) {
                ng[i + 1] ^= g[i];
                ng[i] ^= f.mul(g[i], f.pow(j));
            }
            g.swap(ng);
        }
    }
    const int k = n - static_cast<int>(g.size() - 1);
    if (k < 0) {
        if (tracing()) std::printf("Parameters invalid!\n");
        return -1;
    }
    if (tracing()) {
        std::printf("This is a (%d, %d, %d) binary BCH code\n", n, k, 2 * t + 1);
        trace_poly("Generator polynomial:\ng(x) = ", g, "%d");
    }

    // Syndromes S_i = r(alpha^i), i = 1 .. 2t.
    std::vector<int> s(2 * t + 1, 0);
    bool error = false;
    for (int i = 1; i <= 2 * t; ++i) {
        int v = 0;
        for (int j = 0; j < n; ++j)
            if (out[j]) v ^= f.pow(static_cast<long>(i) * j);
        s[i] = v;
        error |= v != 0;
    }
    if (tracing()) {
        std::vector<int> logs;
        for (int i = 1; i <= 2 * t; ++i) logs.push_back(f.log[s[i]]);
        trace_poly("S(x) = ", logs, "%3d ");
    }
    if (!error) return 2;

    // Berlekamp's iterative algorithm for the error locator sigma.
    std::vector<int> sigma(2 * t + 2, 0), prev(2 * t + 2, 0), tmp;
    sigma[0] = prev[0] = 1;
    int L = 0, shift = 1, b = 1;
    for (int r = 0; r < 2 * t; ++r) {
        // The discrepancy: how far the next syndrome is from what the current sigma predicts.
        int d = s[r + 1];
        for (int i = 1; i <= L; ++i) d ^= f.mul(sigma[i], s[r + 1 - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        const int coef = f.div(d, b);
        tmp = sigma;
        for (size_t i = 0; i + shift < sigma.size(); ++i) sigma[i + shift] ^= f.mul(coef, prev[i]);
        // The locator has to grow. The sigma from before this update and its discrepancy become
        // the new correction term, so tmp must be saved before sigma changes.
        if (2 * L <= r) {
            L = r + 1 - L;
            prev = tmp;
            b = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    if (tracing()) {
        std::vector<int> logs;
        for (int i = 0; i <= L; ++i) logs.push_back(f.log[sigma[i]]);
        trace_poly("sigma(x) = ", logs, "%3d ");
    }
    // More than t errors are beyond what the code can correct.
    if (L > t) return -1;

    // Chien search: a root alpha^j marks an error at position n - j.
    std::vector<int> positions;
    for (int j = 1; j <= n; ++j) {
        int v = 0;
        for (int i = L; i >= 0; --i) v = f.mul(v, f.pow(j)) ^ sigma[i];
        // For n = 15 an error at position 4 has the root alpha^11, and 15 - 11 = 4; the modulo
        // turns j = n into position 0.
        if (v == 0) positions.push_back((n - j) % n);
    }
    if (tracing()) {
        std::printf("Roots: ");
        for (int p : positions) std::printf("%3d ", p);
        std::printf("\n");
    }
    // A locator with fewer distinct roots than its degree matches no error pattern, so no bit is
    // flipped.
    if (static_cast<int>(positions.size()) != L) {
        if (tracing()) std::printf("Incomplete decoding: errors detected\n");
        return -1;
    }
    for (int p : positions) out[p] ^= 1;
    return 1;
}

// Must run after the format bits are read. Only the property of being above 1 matters to the later
// steps here, so overlapping areas may overwrite each other.
void mark_function_modules(uint8_t* mx, int version) {
    const int N = 4 * version + 17;
    auto set = [&](int x, int y, uint8_t v) { mx[x * kMatrixSide + y] = v; };
    // Eight modules rather than seven, to take in the light separator beside each finder pattern.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
            set(x, y, 218);
            set(N - 8 + x, y, 218);
            set(x, N - 8 + y, 218);
        }
    for (int i = 8; i <= N - 9; ++i) {
        set(i, 6, 188);
        set(6, i, 188);
    }
    if (version >= 2) {
        int c = 0;
        const int* pos = alignment_positions(version, c);
        for (int a = 0; a < c; ++a)
            for (int b = 0; b < c; ++b) {
                // These three centres would fall on the finder patterns, so no alignment pattern
                // exists there.
                if ((a == 0 && b == 0) || (a == 0 && b == c - 1) || (a == c - 1 && b == 0)) continue;
                for (int dx = -2; dx <= 2; ++dx)
                    for (int dy = -2; dy <= 2; ++dy) set(pos[a] + dx, pos[b] + dy, 218);
            }
    }
    if (version >= 7)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 6; ++j) {
                set(N - 11 + i, j, 118);
                set(j, N - 11 + i, 118);
            }
    for (int i = 0; i <= 8; ++i) {
        if (i == 6) continue;
        set(8, i, 118);
        set(i, 8, 118);
    }
    // Also covers the fixed dark module at (8, N - 8), which carries no format bit.
    for (int i = N - 8; i <= N - 1; ++i) {
        set(8, i, 118);
        set(i, 8, 118);
    }
}

void unmask(uint8_t* mx, int version, int mask) {
    const int N = 4 * version + 17;
    for (int j = 0; j < N; ++j)      // column
        for (int i = 0; i < N; ++i) {  // row
            uint8_t& v = mx[j * kMatrixSide + i];
            if (v > 1) continue;
            bool flip = false;
            switch (mask & 7) {
            case 0: flip = (i + j) % 2 == 0; break;
            case 1: flip = i % 2 == 0; break;
            case 2: flip = j % 3 == 0; break;
            case 3: flip = (i + j) % 3 == 0; break;
            case 4: flip = (i / 2 + j / 3) % 2 == 0; break;
            // Both remainders must be zero, so this flips where i * j is a multiple of 6.
            case 5: flip = (i * j) % 2 + (i * j) % 3 == 0; break;
            case 6: flip = ((i * j) % 2 + (i * j) % 3) % 2 == 0; break;
            case 7: flip = ((i + j) % 2 + (i * j) % 3) % 2 == 0; break;
            }
            if (flip) v ^= 1;
        }
}

// Returns the number of data modules met, which may exceed total * 8: remainder bits are counted
// but not stored. The matrix must be marked and unmasked already.
int read_codewords(const uint8_t* mx, int version, uint8_t* codewords, int total) {
    const int N = 4 * version + 17;
    for (int k = 0; k < total; ++k) codewords[k] = 0;
    int x = N - 1, y = N - 1, bits = 0;
    bool up = true;
    const int limit = total * 8;
    for (;;) {
        const uint8_t v = mx[x * kMatrixSide + y];
        if (v <= 1) {
            // Most significant bit first: bit 10 goes into codeword 1, shifted left by 5.
            if (bits < limit) codewords[bits / 8] |= static_cast<uint8_t>(v << (7 - bits % 8));
            ++bits;
        }
        // Columns are read in pairs from the right. Column 6 belongs to the timing pattern and to
        // no pair, so the parity of the right-hand column changes there: (8, 7) is followed by (5,
        // 4).
        const bool rightHand = (x > 6) ? (x % 2 == 0) : (x % 2 == 1);
        if (rightHand) {
            --x;
        } else if ((up && y == 0) || (!up && y == N - 1)) {
            x = (x == 7) ? 5 : x - 1;
            up = !up;
        } else {
            ++x;
            y += up ? -1 : 1;
        }
        // The last pair is read downwards and ends in the bottom left finder pattern, so stopping
        // before that module is read loses no data.
        if (x < 0 || (x == 0 && y == N - 1)) break;
    }
    return bits;
}

int decode_symbol_matrix(SampleContext& ctx, uint8_t* mx, Text& text) {
    const int version = ctx.version;
    if (version < 1 || version > 40) return 1028;
    const int N = 4 * version + 17;
    auto at = [&](int x, int y) { return static_cast<int>(mx[x * kMatrixSide + y] & 1); };
    const int kFormatMask = 0x5412;

    int word[15], fixed[15];
    // Bit 0 comes first; the steps from row 5 to 7 and from column 7 to 5 jump over the timing
    // pattern.
    for (int i = 0; i <= 5; ++i) word[i] = at(8, i);
    word[6] = at(8, 7);
    word[7] = at(8, 8);
    word[8] = at(7, 8);
    for (int i = 9; i <= 14; ++i) word[i] = at(14 - i, 8);
    for (int i = 0; i < 15; ++i) word[i] ^= (kFormatMask >> i) & 1;
    // Up to three wrong bits are corrected; beyond that the second copy, split between the other
    // two finder patterns, is tried.
    if (bch_decode_format(word, fixed, 15, 4, 3) <= 0) {
        for (int i = 0; i <= 7; ++i) word[i] = at(N - 1 - i, 8);
        for (int i = 8; i <= 14; ++i) word[i] = at(8, N - 15 + i);
        for (int i = 0; i < 15; ++i) word[i] ^= (kFormatMask >> i) & 1;
        if (bch_decode_format(word, fixed, 15, 4, 3) <= 0) return 1028;
    }
    // The code is systematic with ten check bits, so the five data bits are the top ones: two for
    // the level, then three for the mask. Bits 12 to 10 reading 1, 0, 1 give mask 5.
    ctx.ecLevelBits = 2 * fixed[14] + fixed[13];
    ctx.maskPattern = 4 * fixed[12] + 2 * fixed[11] + fixed[10];

    mark_function_modules(mx, version);
    unmask(mx, version, ctx.maskPattern);

    uint8_t codewords[kMaxCodewords];
    const int total = total_codewords(version);
    if (read_codewords(mx, version, codewords, total) < total * 8) return 1029;
    // One buffer per thread, kept off the stack and reused by the next call on that thread.
    static thread_local uint8_t bits[kMaxCodewords * 8];
    int bitCount = 0;
    if (split_and_correct(ctx, codewords, bits, bitCount) != 1) return 1029;
    return parse_data_segments(version, bits, bitCount, text.data, text.length);
}

}  // namespace glyphread
