// Module matrices from an independent encoder through format decoding, unmasking, codeword
// placement, error correction and segment parsing.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "qrdecode/glyphread_internal.hpp"
#include "qvtest/qr_fixture.hpp"

using namespace glyphread;
using namespace qrtest;

namespace {

// Outcome of one decode() call. The -1 defaults differ from each status, level and mask the tests
// expect, so a value that was never filled in cannot pass.
struct Decoded {
    int status = -1;
    std::string text;
    int levelBits = -1, mask = -1;
};

// Copies the symbol into matrix form, so the caller's Symbol stays unchanged and can be decoded
// again. A version of 0 means the symbol's own version.
Decoded decode(const Symbol& s, int version = 0) {
    std::vector<uint8_t> m = to_matrix(s);
    SampleContext ctx;
    ctx.version = version ? version : s.version;
    Text text;
    Decoded d;
    d.status = decode_symbol_matrix(ctx, m.data(), text);
    // The explicit length keeps bytes such as 0x01 and 0xff and does not rely on a terminator.
    d.text.assign(reinterpret_cast<char*>(text.data), text.length);
    d.levelBits = ctx.ecLevelBits;
    d.mask = ctx.maskPattern;
    return d;
}

std::string payload(int version, QRecLevel level) {
    std::string s = "v" + std::to_string(version) + "-" + "LMQH"[level] + ":";
    // Byte data close to the capacity of the version, so that every block holds real data.
    const BlockLayout& b = block_layout(version, level);
    const int dataBytes = b.blocks1 * b.data1 + b.blocks2 * b.data2;
    // Mode, 8-bit count and terminator take 4 + 8 + 4 bits, or 2 bytes; from version 10 the count
    // has 16 bits, which adds one more. One byte stays spare. Version 1-L has 19 data bytes, so
    // room is 16: the prefix "v1-L:" plus 11 filler characters.
    const int room = dataBytes - 3 - (version >= 10 ? 1 : 0);
    // The filler stays within codes 32 to 121, and since 7 and 90 share no factor it repeats only
    // after 90 characters.
    for (int i = 0; static_cast<int>(s.size()) < room; ++i) s.push_back(static_cast<char>(' ' + (i * 7 + version) % 90));
    return s;
}

// Flips the codewords with the given indices by walking the placement order of a clean symbol.
void flip_codewords(Symbol& s, const std::vector<int>& indices) {
    std::vector<uint8_t> m = to_matrix(s);
    // After this call values above 1 are function modules, so the walk below can pick out data
    // modules with <= 1.
    mark_function_modules(m.data(), s.version);
    // Data modules in placement order, as (x, y).
    std::vector<std::pair<int, int>> order;
    const int N = s.width;
    int x = N - 1, y = N - 1;
    bool up = true;
    for (;;) {
        // The matrix is column-major with a fixed stride of 177, the width of version 40, whatever
        // the symbol's size.
        if (m[x * 177 + y] <= 1) order.emplace_back(x, y);
        // Tells whether x is the right column of its pair. Pairs start on even columns (20, 19)
        // until the timing column 6, then on odd ones (5, 4), which is why the step below goes
        // from 7 to 5.
        const bool right = x > 6 ? x % 2 == 0 : x % 2 == 1;
        if (right) --x;
        else if ((up && y == 0) || (!up && y == N - 1)) { x = x == 7 ? 5 : x - 1; up = !up; }
        else { ++x; y += up ? -1 : 1; }
        // The last pair runs downwards and ends at the bottom left corner. That module belongs to
        // a finder pattern, so stopping before it is recorded loses no data.
        if (x < 0 || (x == 0 && y == N - 1)) break;
    }
    for (int k : indices)
        for (int b = 0; b < 8; ++b) {
            // Codeword k owns entries 8k to 8k+7, so each index must be below the symbol's
            // codeword count. Inverting a module inverts its data bit under any mask, so all eight
            // bits become wrong.
            auto [cx, cy] = order[8 * k + b];
            set_dark(s, cx, cy, !s.dark(cx, cy));
        }
}

}  // namespace

TEST(MatrixDecode, EveryVersionAndLevelRoundTrips) {
    for (int v = 1; v <= 40; ++v)
        for (QRecLevel level : {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H}) {
            const std::string text = payload(v, level);
            Symbol s = encode_bytes(text, v, level);
            // decode() follows the symbol's version, so a larger symbol would decode well and
            // leave version v untested.
            ASSERT_EQ(s.version, v) << "encoder picked another version";
            const Decoded d = decode(s);
            EXPECT_EQ(d.status, 1) << "v" << v << " level " << level;
            EXPECT_EQ(d.text, text) << "v" << v << " level " << level;
            // Format information numbers the levels differently from the encoder's enum (L is 01,
            // M is 00), hence the conversion.
            EXPECT_EQ(level_from_bits(d.levelBits), static_cast<int>(level));
        }
}

TEST(MatrixDecode, AllEightMasksAtAllLevels) {
    // Version 7 is the first with version information blocks. The text needs 16 data codewords and
    // version 1-Q holds 13, so the symbol can be larger than v asks for.
    for (int v : {1, 7})
        for (QRecLevel level : {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H})
            for (int mask = 0; mask < 8; ++mask) {
                Symbol s = encode_text("MASK TEST 0123", v, level, QR_MODE_8);
                remask(s, mask);
                // Checks the fixture first, so that a later mismatch points to the decoder.
                ASSERT_EQ(read_mask(s), mask);
                const Decoded d = decode(s);
                EXPECT_EQ(d.status, 1) << "v" << v << " level " << level << " mask " << mask;
                EXPECT_EQ(d.mask, mask);
                EXPECT_EQ(d.text, "MASK TEST 0123");
            }
}

// The 15-bit format code has a minimum distance of 7, so up to three wrong bits in a copy can be
// corrected. Four or more call for the other copy, and damage of that size in both must give 1028.
TEST(MatrixDecode, FormatCopiesAreCorrectedOrReplaced) {
    // Bits of copy 1 or copy 2 to damage, and the expected outcome.
    struct Case {
        std::vector<int> copy1, copy2;
        int status;
    } cases[] = {
        {{}, {}, 1},
        {{0}, {}, 1},
        {{3, 14}, {}, 1},
        {{1, 7, 12}, {}, 1},
        {{0, 1, 2, 3}, {}, 1},             // copy 2 takes over
        {{0, 2, 4, 6, 8, 10, 12}, {}, 1},  // copy 2 takes over
        {{0, 1, 2, 3}, {5, 6, 7, 8}, 1028},
    };
    for (const Case& c : cases) {
        Symbol s = encode_text("FORMAT", 2, QR_ECLEVEL_Q, QR_MODE_8);
        remask(s, 5);
        for (int i : c.copy1) {
            int x1, y1, x2, y2;
            // Yields the module of bit i in both copies; each loop flips just the one it is meant
            // to damage.
            format_positions(s.width, i, x1, y1, x2, y2);
            set_dark(s, x1, y1, !s.dark(x1, y1));
        }
        for (int i : c.copy2) {
            int x1, y1, x2, y2;
            format_positions(s.width, i, x1, y1, x2, y2);
            set_dark(s, x2, y2, !s.dark(x2, y2));
        }
        const Decoded d = decode(s);
        EXPECT_EQ(d.status, c.status) << c.copy1.size() << " bits in copy 1, " << c.copy2.size() << " in copy 2";
        if (c.status == 1) {
            EXPECT_EQ(d.mask, 5);
            EXPECT_EQ(d.text, "FORMAT");
        }
    }
}

// Version 1-L has 26 codewords, 19 of them data. The 7 check codewords correct floor(7 / 2) = 3
// errors. Indices 0 to 18 hit data and 19 to 25 hit check codewords, so the cases damage both
// areas.
TEST(MatrixDecode, Version1LowCorrectsThreeCodewordsNotFour) {
    const std::string text = "Version one, low";
    for (auto& [wrong, status] : std::vector<std::pair<std::vector<int>, int>>{
             {{0, 9, 25}, 1}, {{2, 3, 20}, 1}, {{0, 9, 18, 25}, 1029}, {{1, 2, 3, 4}, 1029}}) {
        Symbol s = encode_bytes(text, 1, QR_ECLEVEL_L);
        flip_codewords(s, wrong);
        const Decoded d = decode(s);
        EXPECT_EQ(d.status, status) << wrong.size() << " wrong codewords";
        if (status == 1) {
            EXPECT_EQ(d.text, text);
        }
    }
}

TEST(MatrixDecode, CodewordWalkVisitsExactlyTheDataModules) {
    // Version 1 has no alignment pattern, 2 is the first with one, 7 the first with version
    // blocks, and 40 fills the whole stride. Versions 2, 6 and 14 leave remainder bits after the
    // last codeword.
    for (int v : {1, 2, 6, 7, 14, 40}) {
        Symbol s = encode_bytes("x", v, QR_ECLEVEL_M);
        std::vector<uint8_t> m = to_matrix(s);
        mark_function_modules(m.data(), v);
        int dataModules = 0;
        for (int y = 0; y < s.width; ++y)
            for (int x = 0; x < s.width; ++x) {
                // The encoder sets bit 7 on non-data modules. Its array is row-major, while the
                // matrix is column-major.
                const bool fn = s.flags[y * s.width + x] & 0x80;
                EXPECT_EQ(m[x * 177 + y] > 1, fn) << "v" << v << " module " << x << "," << y;
                dataModules += !fn;
            }
        uint8_t cw[kMaxCodewords];
        // The result counts visited modules, remainder bits included: version 2 has 359, which is
        // 44 codewords and 7 bits over.
        EXPECT_EQ(read_codewords(m.data(), v, cw, total_codewords(v)), dataModules) << "v" << v;
        EXPECT_EQ(dataModules / 8, total_codewords(v));
    }
    EXPECT_EQ(total_codewords(1), 26);
    EXPECT_EQ(total_codewords(40), 3706);
}

TEST(MatrixDecode, SegmentsMadeByTheEncoder) {
    struct Case {
        const char* name;
        int version;
        std::function<void(QRinput*)> build;
        std::string expect;
    };
    // The assertion leaves only this lambda on failure; the test itself goes on.
    auto add = [](QRinput* in, QRencodeMode mode, const std::string& d) {
        ASSERT_EQ(QRinput_append(in, mode, static_cast<int>(d.size()), reinterpret_cast<const unsigned char*>(d.data())), 0);
    };
    const std::string kanji = "\x93\xfa\x96\x7b\x8c\xea";  // three Shift JIS characters
    // Count fields widen at versions 10 and 27, so versions 1, 12 and 30 cover all three widths.
    // "01234567" splits into 012, 345 and 67, which tests a leading zero and a short last group.
    Case cases[] = {
        {"numeric", 1, [&](QRinput* in) { add(in, QR_MODE_NUM, "01234567"); }, "01234567"},
        {"alnum", 1, [&](QRinput* in) { add(in, QR_MODE_AN, "AC-42"); }, "AC-42"},
        {"kanji", 1, [&](QRinput* in) { add(in, QR_MODE_KANJI, kanji); }, kanji},
        {"mixed v12", 12, [&](QRinput* in) {
             add(in, QR_MODE_NUM, "3141592653589793");
             add(in, QR_MODE_AN, "HELLO WORLD $%*+-./:");
             add(in, QR_MODE_8, "bytes\x01\xff");
             add(in, QR_MODE_KANJI, kanji);
         }, std::string("3141592653589793HELLO WORLD $%*+-./:bytes\x01\xff") + kanji},
        {"mixed v30", 30, [&](QRinput* in) {
             add(in, QR_MODE_NUM, "12");
             add(in, QR_MODE_AN, "Q");
             add(in, QR_MODE_8, "z");
             add(in, QR_MODE_KANJI, kanji);
         }, "12Qz" + kanji},
        {"eci 26", 2, [&](QRinput* in) {
             ASSERT_EQ(QRinput_appendECIheader(in, 26), 0);
             add(in, QR_MODE_8, "\xe4\xbc\x9a\xe5\x91\x98");
         }, "\\000026\xe4\xbc\x9a\xe5\x91\x98"},
        {"eci 1000", 2, [&](QRinput* in) {
             // Designators above 127 take two bytes, unlike 26 above; both are expected as a
             // backslash and six digits.
             ASSERT_EQ(QRinput_appendECIheader(in, 1000), 0);
             add(in, QR_MODE_8, "ab");
         }, "\\001000ab"},
        {"fnc1 second", 2, [&](QRinput* in) {
             ASSERT_EQ(QRinput_setFNC1Second(in, 'a'), 0);
             add(in, QR_MODE_8, "card");
         }, "]Q5acard"},
    };
    for (const Case& c : cases) {
        QRinput* in = QRinput_new2(c.version, QR_ECLEVEL_M);
        c.build(in);
        Symbol s = from_code(QRcode_encodeInput(in));
        QRinput_free(in);
        ASSERT_EQ(s.version, c.version) << c.name;
        const Decoded d = decode(s);
        EXPECT_EQ(d.status, 1) << c.name;
        EXPECT_EQ(d.text, c.expect) << c.name;
    }
}

// Of the 128 data bits in version 1-M, the 20-bit header and 12 bits of mode and count leave 96,
// or 12 bytes, so the 48 characters need several symbols.
TEST(MatrixDecode, StructuredAppendHeaderIsSkipped) {
    QRcode_List* list = QRcode_encodeString8bitStructured("member 000123 / part of a longer text that spans", 1,
                                                          QR_ECLEVEL_M);
    ASSERT_NE(list, nullptr);
    std::string joined;
    int parts = 0;
    for (QRcode_List* e = list; e; e = e->next) {
        Symbol s;
        s.version = e->code->version;
        s.width = e->code->width;
        // Copies the modules, so the Symbol does not depend on the list that is freed after the
        // loop.
        s.flags.assign(e->code->data, e->code->data + s.width * s.width);
        const Decoded d = decode(s);
        EXPECT_EQ(d.status, 1);
        joined += d.text;
        ++parts;
    }
    QRcode_List_free(list);
    // With a single symbol the joined text could match without any header having been skipped.
    EXPECT_GT(parts, 1);
    EXPECT_EQ(joined, "member 000123 / part of a longer text that spans");
}
