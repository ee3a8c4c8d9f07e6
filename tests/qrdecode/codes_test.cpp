// The error-correcting codes and the segment parser on hand-built inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "qrdecode/glyphread_internal.hpp"
#include "qvtest/qr_fixture.hpp"

using namespace glyphread;

namespace {

// Bit string builder: fields of n bits, first bit most significant.
struct Bits {
    // One element for each bit, not packed: put(5, 3) appends 1, 0, 1. This is the form in which
    // the parser takes its input.
    std::vector<uint8_t> v;
    // Returns the builder so that fields can be chained in the order in which they stand in the
    // symbol.
    Bits& put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back((value >> i) & 1);
        return *this;
    }
};

// Runs the parser on a buffer with 16 guard bytes behind the permitted size, so a write past the
// end shows as a changed 0xEE.
std::pair<int, std::string> parse(int version, const Bits& b) {
    std::vector<uint8_t> text(kTextSize + 16, 0xEE);
    uint32_t len = 12345;
    const int r = parse_data_segments(version, b.v.data(), static_cast<int>(b.v.size()), text.data(), len);
    for (size_t i = kTextSize; i < text.size(); ++i) EXPECT_EQ(text[i], 0xEE) << "write past the text buffer";
    // The length is capped because it may be meaningless after a refusal; the string must not read
    // beyond the buffer.
    return {r, std::string(reinterpret_cast<char*>(text.data()), std::min<uint32_t>(len, kTextSize))};
}

}  // namespace

TEST(Segments, HandBuiltBitStrings) {
    struct Case {
        const char* name;
        // The version sets the width of the character count after the mode: numeric uses 10 bits
        // in version 1 and 12 in version 10, bytes use 8 and, in version 27, 16.
        int version;
        Bits bits;
        // 1 means parsed and 0 refused. Cut-off segments are refused, while an unknown mode or
        // fewer than four remaining bits simply end the text.
        int status;
        // The output also carries markers: an ECI number appears as a backslash and six digits,
        // FNC1 as "]Q3" or "]Q5".
        std::string text;
    };
    // Digits go three to 10 bits, with 7 bits for a pair left over and 4 for a single one, so
    // 01234567 is 12, 345, 67. Alphanumeric pairs are first * 45 + second: 2047 is 45 * 45 + 22,
    // and as 45 has no character, the result is a zero byte and M. Kanji values split by 0xC0:
    // 0x173C is 30 and 0xBC, giving 0x9FFC, while 0x1740 is 31 and 0, which skips to the second
    // Shift JIS range at 0xE040.
    const Case cases[] = {
        {"numeric 01234567", 1, Bits().put(1, 4).put(8, 10).put(12, 10).put(345, 10).put(67, 7).put(0, 4), 1, "01234567"},
        {"numeric single digit", 10, Bits().put(1, 4).put(1, 12).put(9, 4), 1, "9"},
        {"alphanumeric AC-42", 1, Bits().put(2, 4).put(5, 9).put(10 * 45 + 12, 11).put(41 * 45 + 4, 11).put(2, 6), 1, "AC-42"},
        {"alphanumeric 45 and above", 1, Bits().put(2, 4).put(3, 9).put(2047, 11).put(63, 6), 1, std::string("\0M\0", 3)},
        {"byte count 0 then byte", 1, Bits().put(4, 4).put(0, 8).put(4, 4).put(1, 8).put('k', 8), 1, "k"},
        {"byte, long count", 27, Bits().put(4, 4).put(2, 16).put('o', 8).put('k', 8), 1, "ok"},
        {"eci 26 then byte", 1, Bits().put(7, 4).put(26, 8).put(4, 4).put(1, 8).put('x', 8), 1, "\\000026x"},
        {"eci 1000 (two bytes)", 1, Bits().put(7, 4).put(0b10, 2).put(1000, 14), 1, "\\001000"},
        {"eci 999999 (three bytes)", 1, Bits().put(7, 4).put(0b110, 3).put(999999, 21), 1, "\\999999"},
        {"eci 111 prefix", 1, Bits().put(7, 4).put(0b111, 3).put(0, 21), 0, ""},
        {"fnc1 first then numeric", 1, Bits().put(5, 4).put(1, 4).put(3, 10).put(123, 10), 1, "]Q3123"},
        {"fnc1 second", 1, Bits().put(9, 4).put('a', 8).put(4, 4).put(1, 8).put('b', 8), 1, "]Q5ab"},
        {"kanji 0, 0x173C, 0x1740", 1, Bits().put(8, 4).put(3, 8).put(0, 13).put(0x173C, 13).put(0x1740, 13), 1,
         "\x81\x40\x9f\xfc\xe0\x40"},
        {"kanji 0x1EBC", 10, Bits().put(8, 4).put(1, 10).put(0x1EBC, 13), 1, "\xe9\xfc"},
        {"structured append skipped", 1, Bits().put(3, 4).put(0x1234, 16).put(4, 4).put(1, 8).put('s', 8), 1, "s"},
        {"structured append truncated", 1, Bits().put(3, 4).put(0x12, 8), 0, ""},
        {"modes 14 and 15 skipped", 1, Bits().put(14, 4).put(15, 4).put(4, 4).put(1, 8).put('z', 8), 1, "z"},
        {"terminator only", 1, Bits().put(0, 4).put(0xEC, 8), 1, ""},
        {"unknown mode ends", 1, Bits().put(4, 4).put(1, 8).put('q', 8).put(6, 4).put(0xFF, 8), 1, "q"},
        {"fewer than four bits left", 1, Bits().put(4, 4).put(1, 8).put('q', 8).put(1, 3), 1, "q"},
        {"truncated byte segment", 1, Bits().put(4, 4).put(3, 8).put('a', 8), 0, ""},
        {"truncated count", 1, Bits().put(1, 4).put(1, 5), 0, ""},
        {"truncated fnc1 second", 1, Bits().put(9, 4).put(1, 4), 0, ""},
    };
    for (const Case& c : cases) {
        auto [status, text] = parse(c.version, c.bits);
        EXPECT_EQ(status, c.status) << c.name;
        // The text is compared only after success; what a refused input leaves in the buffer is
        // not part of the contract tested here.
        if (c.status == 1) {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

TEST(Segments, OverlongOutputIsRefusedWithoutOverrun) {
    // The data bits of a 40-L symbol, filled with markers that each write several bytes.
    for (int mode : {5, 7}) {
        Bits b;
        // Twelve bits is the longer marker, an ECI of 4 + 8. Both loops stop at 23640 bits: 1970
        // ECI markers of 7 bytes make 13790 bytes, and 5910 FNC1 markers of 3 bytes make 17730,
        // both well over the limit of 8000.
        while (b.v.size() + 12 <= 23648) {
            b.put(mode, 4);
            if (mode == 7) b.put(3, 8);
        }
        auto [status, text] = parse(40, b);
        EXPECT_EQ(status, 0) << "mode " << mode;
    }
    Bits exact;  // 8000 bytes fit exactly
    // This is far more than a real symbol can hold. The parser goes by the number of bits it is
    // given, so the exact limit of the text buffer can be reached.
    exact.put(4, 4).put(8000, 16);
    for (int i = 0; i < 8000; ++i) exact.put('a' + i % 26, 8);
    auto [status, text] = parse(40, exact);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text.size(), 8000u);
}

TEST(FormatBch, EveryWordWithUpToThreeErrorsIsCorrected) {
    for (int data = 0; data < 32; ++data) {
        // A format word is stored XORed with 0x5412. Applying the same value again leaves the
        // plain BCH code word, which the decoder works on. The two high bits of data are the
        // level, the three low ones the mask.
        const int word = qrtest::format_word(data >> 3, data & 7) ^ 0x5412;
        int clean[15], out[15];
        // Element i is the coefficient of x^i, so the least significant bit comes first.
        for (int i = 0; i < 15; ++i) clean[i] = (word >> i) & 1;
        // A result of 2 means that the word was already valid; 1, below, means that errors were
        // found and corrected.
        ASSERT_EQ(bch_decode_format(clean, out, 15, 4, 3), 2);
        for (int i = 0; i < 15; ++i) ASSERT_EQ(out[i], clean[i]);
        int patterns = 0;
        // Walks through every 15-bit error pattern and keeps those with one to three bits set.
        for (int e = 1; e < (1 << 15); ++e) {
            if (__builtin_popcount(e) > 3) continue;
            ++patterns;
            int in[15];
            for (int i = 0; i < 15; ++i) in[i] = clean[i] ^ ((e >> i) & 1);
            ASSERT_EQ(bch_decode_format(in, out, 15, 4, 3), 1) << "word " << data << " errors " << e;
            for (int i = 0; i < 15; ++i) ASSERT_EQ(out[i], clean[i]) << "word " << data << " errors " << e;
        }
        // 15 + 105 + 455 patterns with one, two and three errors; the count proves that the filter
        // above skipped none.
        EXPECT_EQ(patterns, 575);
    }
}

// Code words differ in at least seven bits, so four errors can bring a word within three bits of
// another one. The decoder may then return that other word, but it can't return the sent one,
// which is four bits away.
TEST(FormatBch, FourErrorsAreNeverReportedAsTheSentWord) {
    int refused = 0;
    // Steps of five take seven of the 32 words, which keeps the number of decodes down.
    for (int data = 0; data < 32; data += 5) {
        const int word = qrtest::format_word(data >> 3, data & 7) ^ 0x5412;
        for (int e = 1; e < (1 << 15); ++e) {
            if (__builtin_popcount(e) != 4) continue;
            int in[15], out[15];
            for (int i = 0; i < 15; ++i) in[i] = ((word ^ e) >> i) & 1;
            const int r = bch_decode_format(in, out, 15, 4, 3);
            // Packs the bits back into a number so that it can be compared with the sent word in
            // one step.
            int got = 0;
            for (int i = 0; i < 15; ++i) got |= out[i] << i;
            if (r > 0) {
                EXPECT_NE(got, word);
            } else {
                ++refused;
            }
        }
    }
    // Some patterns are out of reach of every code word. If none were refused, the decoder would
    // be accepting words that it cannot correct.
    EXPECT_GT(refused, 0);
}

TEST(ReedSolomon, StandardExampleAndCorrections) {
    // "01234567" as version 1-M: data and parity codewords.
    const uint8_t clean[26] = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                               0x11, 0xEC, 0x11, 0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
    uint8_t b[26];
    std::copy(clean, clean + 26, b);
    // 16 data and 10 parity codewords. The block is corrected in place, so each attempt starts
    // from a fresh copy.
    EXPECT_EQ(rs_decode_block(b, 0, nullptr, 16, 10), 2);
    EXPECT_TRUE(std::equal(b, b + 26, clean));
    // Ten parity codewords correct up to five errors. The sets touch the first and last byte, data
    // and parity alike.
    for (auto& positions : std::vector<std::vector<int>>{{0}, {25}, {3, 17}, {0, 5, 10, 15, 25}}) {
        std::copy(clean, clean + 26, b);
        // The value differs with the position and is never zero for these positions, so each one
        // is a real error.
        for (int p : positions) b[p] ^= static_cast<uint8_t>(0x5A + p);
        EXPECT_EQ(rs_decode_block(b, 0, nullptr, 16, 10), 1) << positions.size();
        EXPECT_TRUE(std::equal(b, b + 26, clean)) << positions.size();
    }
    std::copy(clean, clean + 26, b);
    for (int p : {1, 4, 9, 12, 20, 23}) b[p] ^= 0x33;  // six errors in ten parity codewords
    const int r = rs_decode_block(b, 0, nullptr, 16, 10);
    // Beyond the limit, a refusal and a wrong but valid block are both possible. What cannot
    // happen is a return to the original, which is six changes away.
    if (r > 0) {
        EXPECT_FALSE(std::equal(b, b + 26, clean));
    }
}

TEST(ReedSolomon, EveryBlockShapeCorrectsHalfItsParity) {
    // The fixed seed gives the same random numbers on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    int shapes = 0;
    for (int v = 1; v <= 40; ++v)
        for (int level = 0; level < 4; ++level) {
            const BlockLayout& s = block_layout(v, level);
            for (int g = 0; g < 2; ++g) {
                const int n = g ? s.total2 : s.total1, k = g ? s.data2 : s.data1;
                // Many versions have blocks of one length only; their second group is empty and
                // has no shape to test.
                if ((g ? s.blocks2 : s.blocks1) == 0) continue;
                const int e = n - k;
                ++shapes;
                // A code word: random data, parity found by decoding erased parity as errors is not possible,
                // so systematic encoding by polynomial division with the generator of roots alpha^0..alpha^(e-1).
                std::vector<uint8_t> gen{1};
                // Multiplies in GF(256) bit by bit, reducing by 0x11D whenever a bit leaves the
                // byte: 0x80 times 2 is 0x100, which becomes 0x1D. It needs no tables, so it does
                // not share the decoder's arithmetic.
                auto mul = [](int a, int b) {
                    int r = 0;
                    while (b) {
                        if (b & 1) r ^= a;
                        a <<= 1;
                        if (a & 0x100) a ^= 0x11D;
                        b >>= 1;
                    }
                    return r;
                };
                int alpha = 1;
                // Each round multiplies the generator by (x + alpha^i), highest power first. It
                // goes from {1} to {1, 1} and then, with alpha at 2, to {1, 3, 2}.
                for (int i = 0; i < e; ++i) {
                    std::vector<uint8_t> ng(gen.size() + 1, 0);
                    for (size_t j = 0; j < gen.size(); ++j) {
                        ng[j] ^= gen[j];
                        ng[j + 1] ^= static_cast<uint8_t>(mul(gen[j], alpha));
                    }
                    gen.swap(ng);
                    alpha = mul(alpha, 2);
                }
                std::vector<uint8_t> word(n, 0);
                for (int i = 0; i < k; ++i) word[i] = static_cast<uint8_t>(rng());
                // The data followed by e zero bytes, which is the data polynomial multiplied by
                // x^e.
                std::vector<uint8_t> rem(word.begin(), word.end());
                for (int i = 0; i < k; ++i) {
                    // The generator starts with 1, so subtracting c times it clears rem[i]. After
                    // k rounds only the last e bytes are left, and they are the parity. The
                    // highest index is k - 1 + e, the end of the block.
                    const uint8_t c = rem[i];
                    if (c)
                        for (size_t j = 0; j < gen.size(); ++j) rem[i + j] ^= static_cast<uint8_t>(mul(gen[j], c));
                }
                for (int i = k; i < n; ++i) word[i] = rem[i];
                std::vector<uint8_t> b = word;
                // The encoder above must agree with the decoder before errors are added; otherwise
                // the corrections below would prove nothing.
                ASSERT_EQ(rs_decode_block(b.data(), 0, nullptr, k, e), 2) << "v" << v << " level " << level;
                // Small parity counts are tried with every number of errors: e = 10 gives 1 to 5.
                // Larger ones are sampled: e = 30 gives 1, 6 and 11.
                for (int errors = 1; errors <= e / 2; errors += std::max(1, e / 6)) {
                    b = word;
                    std::vector<int> pos(n);
                    for (int i = 0; i < n; ++i) pos[i] = i;
                    // Taking the first entries of a shuffled list gives distinct positions, so no
                    // error can undo or merge with another.
                    std::shuffle(pos.begin(), pos.end(), rng);
                    // The added value lies between 1 and 255; a zero would leave the byte as it
                    // was and make the number of errors too small.
                    for (int i = 0; i < errors; ++i) b[pos[i]] ^= static_cast<uint8_t>(1 + rng() % 255);
                    ASSERT_EQ(rs_decode_block(b.data(), 0, nullptr, k, e), 1) << "v" << v << " level " << level;
                    ASSERT_EQ(b, word);
                }
            }
        }
    // Guards against a table so empty that the loops would pass without testing much.
    EXPECT_GT(shapes, 100);
}

TEST(Blocks, TableAgreesWithTheSymbolCapacity) {
    for (int v = 1; v <= 40; ++v)
        for (int level = 0; level < 4; ++level) {
            const BlockLayout& s = block_layout(v, level);
            // The blocks must use up the symbol exactly: for 5-Q, 2 * 33 + 2 * 34 = 134 codewords.
            EXPECT_EQ(s.blocks1 * s.total1 + s.blocks2 * s.total2, total_codewords(v));
            if (s.blocks2) {
                // Blocks of the second group are one codeword longer, and that codeword is data;
                // the parity is the same in both groups.
                EXPECT_EQ(s.total2, s.total1 + 1);
                EXPECT_EQ(s.total2 - s.data2, s.total1 - s.data1);
            }
            EXPECT_LE(s.total1, 200);
            EXPECT_LE(s.blocks1 + s.blocks2, 200);
        }
    // Two known rows: 5-Q is 2 x (33, 15) + 2 x (34, 16); 1-L is (26, 19, 2).
    const BlockLayout& q5 = block_layout(5, 2);
    EXPECT_EQ(q5.blocks1, 2);
    EXPECT_EQ(q5.total1, 33);
    EXPECT_EQ(q5.data1, 15);
    EXPECT_EQ(q5.blocks2, 2);
    EXPECT_EQ(q5.data2, 16);
    const BlockLayout& l1 = block_layout(1, 0);
    EXPECT_EQ(l1.total1, 26);
    EXPECT_EQ(l1.data1, 19);
    // Seven parity codewords could correct three errors, but the table gives two for this size.
    // The test of all shapes above does have the decoder correct three here.
    EXPECT_EQ(l1.correct1, 2);
    // The two level bits in a symbol are not in order of strength. They map to the indexes 0 to 3
    // for L, M, Q and H, which block_layout takes.
    EXPECT_EQ(level_from_bits(0b01), 0);
    EXPECT_EQ(level_from_bits(0b00), 1);
    EXPECT_EQ(level_from_bits(0b11), 2);
    EXPECT_EQ(level_from_bits(0b10), 3);
}

TEST(Blocks, VersionWordsAndAlignmentTable) {
    for (int v = 7; v <= 40; ++v) {
        // Works out the version word again by dividing v << 12 by 0x1F25. For v = 7, 0x7000 ^
        // 0x7C94 leaves 0x0C94, so the word is 0x7C94.
        int rem = v << 12;
        for (int b = 17; b >= 12; --b)
            if (rem & (1 << b)) rem ^= 0x1F25 << (b - 12);
        // Only versions from 7 up carry a version word, hence the shifted index.
        EXPECT_EQ(kVersionWords[v - 7], static_cast<uint32_t>((v << 12) | rem)) << v;
    }
    for (int v = 2; v <= 40; ++v) {
        int c = 0;
        const int* pos = alignment_positions(v, c);
        const int N = 4 * v + 17;
        // Version 32 breaks the rule and has its own step. For version 7, with c = 3, the formula
        // gives 35 / 4 * 2 = 16 in whole numbers.
        const int step = v == 32 ? 26 : (v * 4 + c * 2 + 1) / (c * 2 - 2) * 2;
        EXPECT_EQ(pos[0], 6);
        // Counts down from the far edge, so an uneven gap falls between the first two centres.
        // Version 32 has 138, 112, 86, 60 and 34, and then 6.
        for (int i = c - 1, p = N - 7; i >= 1; --i, p -= step) EXPECT_EQ(pos[i], p) << "v" << v;
    }
}

TEST(FormatBch, TraceLinesOnlyWhenSwitchedOn) {
    const int word = qrtest::format_word(1, 3) ^ 0x5412;
    int in[15], out[15];
    // One flipped bit, because the trace is expected to show the syndromes, the error polynomial
    // and its roots.
    for (int i = 0; i < 15; ++i) in[i] = ((word ^ 0x10) >> i) & 1;
    testing::internal::CaptureStdout();
    bch_decode_format(in, out, 15, 4, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    g_trace = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(bch_decode_format(in, out, 15, 4, 3), 1);
    // The switch is global, so it is turned off before the checks to keep later tests quiet.
    g_trace = false;
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("This is a (15, 5, 7) binary BCH code\n"), std::string::npos) << trace;
    // The coefficients are printed from x^0 upwards; read backwards they are 10100110111, the
    // generator of the QR format code.
    EXPECT_NE(trace.find("Generator polynomial:\ng(x) = 11101100101\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("S(x) = "), std::string::npos);
    EXPECT_NE(trace.find("sigma(x) = "), std::string::npos);
    EXPECT_NE(trace.find("Roots: "), std::string::npos);
}
