// Pieces of the search checked on their own: tracing, measures, filters, levels, sweep, geometry,
// grey conversion and the limit messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "qrdecode/glyphread_internal.hpp"
#include "qv/msgbox.hpp"
#include "qvtest/qr_fixture.hpp"

using namespace glyphread;
using namespace qrtest;

namespace {

struct Recorder : qv::ui::MessageBackend {
    std::vector<std::string> texts;
    int show(std::string_view text, std::string_view caption, unsigned) override {
        EXPECT_EQ(caption, "glyphread");
        texts.emplace_back(text);
        return qv::ui::IDOK;
    }
};

struct RecorderScope {
    Recorder r;
    RecorderScope() { qv::ui::set_message_backend(&r); }
    ~RecorderScope() { qv::ui::set_message_backend(nullptr); }
};

std::vector<uint8_t> square_chain(int side) {
    std::vector<uint8_t> c;
    for (int d : {6, 0, 2, 4})
        for (int i = 0; i < side; ++i) c.push_back(static_cast<uint8_t>(d));
    return c;
}

bool closed(const SquareCandidate& c) {
    int x = 0, y = 0;
    for (uint8_t k : c.codes) {
        x += kDx[k];
        y += kDy[k];
    }
    return x == 0 && y == 0;
}

SquareCandidate at(double x, double y, int area) {
    SquareCandidate c;
    c.centreX = x;
    c.centreY = y;
    c.area = area;
    return c;
}

// Edge map from a picture of '#' (edge) and '.' rows.
std::vector<uint8_t> edge_map(const std::vector<std::string>& rows) {
    std::vector<uint8_t> a;
    for (const std::string& r : rows)
        for (char ch : r) a.push_back(ch == '#' ? 255 : 0);
    return a;
}

}  // namespace

TEST(Outlines, ChainMeasures) {
    struct Case {
        std::vector<uint8_t> codes;
        int area, perimeter;
    } cases[] = {
        {square_chain(9), 99, 36},
        {square_chain(1), 3, 4},
        {{7, 1, 3, 5}, 5, 6},                    // a diamond: 4 diagonal steps
        {{0, 0, 7, 6, 4, 4, 3, 2}, 9, 9},        // mixed straight and diagonal steps
    };
    for (const Case& c : cases) {
        int area = 0, perimeter = 0;
        chain_measures(c.codes.data(), static_cast<int>(c.codes.size()), area, perimeter);
        EXPECT_EQ(area, c.area) << c.codes.size() << " codes";
        EXPECT_EQ(perimeter, c.perimeter) << c.codes.size() << " codes";
    }
    // Chains of every code in every order, against the sum taken one step at a time: random
    // lengths, the lengths round whole blocks of sixteen and three codes, and long chains that
    // run one way (y far from 0, every step's sum at its largest) or turn at random.
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> chains;
    for (int k = 0; k < 300; ++k) {
        std::vector<uint8_t> codes(rng() % 200);
        for (uint8_t& c : codes) c = static_cast<uint8_t>(rng() % 8);
        chains.push_back(codes);
    }
    for (int n : {15, 16, 17, 18, 31, 32, 33, 47, 48, 49, 50})
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> codes(n);
            for (uint8_t& c : codes) c = static_cast<uint8_t>(rng() % 8);
            chains.push_back(codes);
        }
    for (uint8_t one : {1, 5, 7}) {
        // y runs thousands from 0, every code of the first half's blocks one way, then a few turns
        std::vector<uint8_t> codes(5000, one);
        for (size_t i = 2500; i < codes.size(); i += 7) codes[i] = static_cast<uint8_t>(rng() % 8);
        chains.push_back(codes);
    }
    std::vector<uint8_t> walk(20000);
    for (uint8_t& c : walk) c = static_cast<uint8_t>(rng() % 8);
    chains.push_back(walk);
    for (size_t k = 0; k < chains.size(); ++k) {
        const std::vector<uint8_t>& codes = chains[k];
        long twice = 0, y = 0;
        int odd = 0;
        for (uint8_t c : codes) {
            twice += kDx[c] * (2 * y + kDy[c]);
            y += kDy[c];
            odd += c & 1;
        }
        const int perimeter = static_cast<int>(static_cast<int>(codes.size()) - odd + odd * std::sqrt(2.0) + 0.5);
        const int area = static_cast<int>(std::labs(twice) / 2.0 + perimeter / 2 + 0.5);
        int gotArea = 0, gotPerimeter = 0;
        chain_measures(codes.data(), static_cast<int>(codes.size()), gotArea, gotPerimeter);
        EXPECT_EQ(gotArea, area) << "chain " << k;
        EXPECT_EQ(gotPerimeter, perimeter) << "chain " << k;
    }
}

TEST(Outlines, TracingTinyEdgeMaps) {
    {  // a one-pixel ring: its outer border and its hole border
        std::vector<uint8_t> a = edge_map({".......", ".#####.", ".#...#.", ".#...#.", ".#...#.", ".#####.", "......."});
        std::vector<uint8_t> codes(a.size());
        CandidateList l = trace_outlines(a.data(), codes.data(), 7, 7, 0, 0, 0);
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0].outer, 1);
        EXPECT_EQ(l[0].startX, 1);
        EXPECT_EQ(l[0].startY, 1);
        EXPECT_EQ(l[0].length, 16);
        EXPECT_EQ(l[1].outer, 0);
        EXPECT_EQ(l[1].startX, 1);
        EXPECT_EQ(l[1].startY, 2);
        for (const auto& c : l) EXPECT_TRUE(closed(c));
        for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] != 255) << "edge pixel left untraced at " << i;
        std::vector<uint8_t> outerOnly = edge_map({".......", ".#####.", ".#...#.", ".#...#.", ".#...#.", ".#####.", "......."});
        EXPECT_EQ(trace_outlines(outerOnly.data(), codes.data(), 7, 7, 0, 0, 1).size(), 1u);
    }
    {  // two rings sharing a side: one outer border, two holes
        std::vector<uint8_t> a = edge_map({".........", ".#######.", ".#..#..#.", ".#..#..#.", ".#######.", "........."});
        std::vector<uint8_t> codes(a.size());
        CandidateList l = trace_outlines(a.data(), codes.data(), 9, 6, 0, 0, 0);
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[0].outer, 1);
        EXPECT_EQ(l[0].length, 18);
        EXPECT_EQ(l[1].outer + l[2].outer, 0);
        for (const auto& c : l) EXPECT_TRUE(closed(c));
    }
    {  // a diagonal line (no hole) is followed out and back
        std::vector<uint8_t> a = edge_map({"......", ".#....", "..#...", "...#..", "......"});
        std::vector<uint8_t> codes(a.size());
        CandidateList l = trace_outlines(a.data(), codes.data(), 6, 5, 0, 0, 0);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].length, 4);
        EXPECT_TRUE(closed(l[0]));
    }
}

TEST(Outlines, ScaleOfTheThresholds) {
    EXPECT_EQ(scale_for(320 * 240).s, 1.0);
    EXPECT_EQ(scale_for(8750000).t, 1);
    EXPECT_EQ(scale_for(8750000).s, 1.0);
    EXPECT_DOUBLE_EQ(scale_for(17500000).s, 4.0);
    EXPECT_EQ(scale_for(17500000).t, 4);
}

TEST(Outlines, ShapeFilter) {
    auto candidate = [](std::vector<uint8_t> codes) {
        SquareCandidate c;
        c.startX = 50;
        c.startY = 50;
        c.length = static_cast<int>(codes.size());
        c.codes = std::move(codes);
        return c;
    };
    std::vector<uint8_t> rect;  // 9 x 18: q is far from 1
    for (int d : {6, 0, 2, 4})
        for (int i = 0; i < (d % 4 == 0 ? 18 : 9); ++i) rect.push_back(static_cast<uint8_t>(d));
    std::vector<uint8_t> disc;  // an octagon-like round outline
    for (int d = 0; d < 8; ++d)
        for (int i = 0; i < 4; ++i) disc.push_back(static_cast<uint8_t>((6 + d) % 8));
    CandidateList l{candidate(square_chain(9)), candidate(rect), candidate(disc), candidate(square_chain(3))};
    shape_filter(l, 1.25, 25, 1000000, 1.44, 9, 16);
    EXPECT_EQ(l[0].selected, 1);
    EXPECT_DOUBLE_EQ(l[0].centreX, 50 + 4.5 * 36 / 37.0);
    EXPECT_EQ(l[0].farDist2 > 40, true);
    EXPECT_EQ(l[1].selected, 0) << "a 1:2 rectangle fails q";
    EXPECT_EQ(l[2].selected, 0) << "a round outline fails the distance ratio";
    EXPECT_EQ(l[3].selected, 0) << "too small";
    // Squares of every size with steps of every direction pushed in, against the centre, the
    // nearest distance and the first farthest point taken one point at a time.
    std::mt19937 rng(3);
    int keptNear = 0, droppedNear = 0;
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> codes = square_chain(3 + static_cast<int>(rng() % 12));
        for (int extra = static_cast<int>(rng() % 6); extra > 0; --extra) {
            const uint8_t d = static_cast<uint8_t>(rng() % 8);
            const size_t at = rng() % codes.size();
            codes.insert(codes.begin() + static_cast<long>(at), d);
            codes.insert(codes.begin() + static_cast<long>(rng() % codes.size()), static_cast<uint8_t>((d + 4) % 8));
        }
        CandidateList one{candidate(codes)};
        shape_filter(one, 100, 0, 1000000, 100, 0, 0);  // passes the size test: every measure is taken
        double sx = 50, sy = 50;
        long x = 50, y = 50;
        for (uint8_t c : codes) sx += (x += kDx[c]), sy += (y += kDy[c]);
        const double cx = sx / (codes.size() + 1), cy = sy / (codes.size() + 1);
        double nearD = 1e300, farD = -1;
        long farX = 0, farY = 0;
        x = 50, y = 50;
        for (size_t i = 0; i <= codes.size(); ++i) {
            if (i) x += kDx[codes[i - 1]], y += kDy[codes[i - 1]];
            const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            nearD = std::min(nearD, d);
            if (d > farD) farD = d, farX = x, farY = y;
        }
        EXPECT_EQ(one[0].centreX, cx) << "chain " << k;
        EXPECT_EQ(one[0].centreY, cy) << "chain " << k;
        EXPECT_EQ(one[0].farDist2, farD) << "chain " << k;
        EXPECT_EQ(one[0].farX, farX) << "chain " << k;
        EXPECT_EQ(one[0].farY, farY) << "chain " << k;
        // With the search's own bounds: kept exactly when the plain measures pass, and then with
        // the same farthest point (the walk may stop early only for an outline it drops).
        int area = 0, perimeter = 0;
        chain_measures(codes.data(), static_cast<int>(codes.size()), area, perimeter);
        const double r = 2.0 * nearD / farD;
        const bool keep = shape_ratio_passes(area, perimeter, 1.3, 9, 1000000) && farD >= 16 && nearD >= 9 &&
                          r >= 1.0 / 1.44 && r <= 1.44;
        CandidateList searched{candidate(codes)};
        shape_filter(searched, 1.3, 9, 1000000, 1.44, 9, 16);
        EXPECT_EQ(searched[0].selected, keep ? 1 : 0) << "chain " << k;
        if (keep) {
            EXPECT_EQ(searched[0].farDist2, farD) << "chain " << k;
            EXPECT_EQ(searched[0].farX, farX) << "chain " << k;
            EXPECT_EQ(searched[0].farY, farY) << "chain " << k;
        }
        (keep ? keptNear : droppedNear) += shape_ratio_passes(area, perimeter, 1.3, 9, 1000000);
    }
    // Both sides of the distance bounds were met.
    EXPECT_GT(keptNear, 10);
    EXPECT_GT(droppedNear, 10);
}

TEST(Outlines, DuplicatesAndThinning) {
    CandidateList l{at(10, 10, 100), at(15, 10, 50), at(12, 12, 80), at(40, 40, 30), at(43, 43, 30)};
    remove_duplicates(l);
    EXPECT_EQ(l[0].selected, 1);
    EXPECT_EQ(l[1].selected, 1) << "centres exactly 5 apart are both kept";
    EXPECT_EQ(l[2].selected, 0);
    EXPECT_EQ(l[3].selected, 0) << "equal areas drop the earlier one";
    EXPECT_EQ(l[4].selected, 1);

    for (int n : {50, 51}) {
        CandidateList many;
        for (int i = 0; i < n; ++i) {
            SquareCandidate c = at(i * 20, 0, 50);
            c.codes = i % 2 ? square_chain(12) : square_chain(4);  // 4 straight runs, or none long enough
            c.length = static_cast<int>(c.codes.size());
            many.push_back(c);
        }
        thin_candidates(many);
        int kept = 0;
        for (auto& c : many) kept += c.selected;
        EXPECT_EQ(kept, n == 50 ? 50 : n / 2) << n << " selected";
    }
    EXPECT_EQ(straight_runs(square_chain(12).data(), 48), 4);
    EXPECT_LE(straight_runs(square_chain(4).data(), 16), 2);
}

TEST(Outlines, FinderPatternIsOneCandidate) {
    Symbol s = encode_bytes("FINDER", 1, QR_ECLEVEL_M);
    Canvas c(120, 120);
    Placement p;
    p.module = 4;
    const auto centres = draw(c, s, p);
    GlyphWork w{c.grey.data(), c.width, c.height, 8};
    std::vector<SquareCandidate> table;
    ASSERT_TRUE(find_candidates(w, table));
    int near = 0;
    for (const auto& k : table) {
        for (const Pt& f : centres)
            if (std::hypot(k.centreX - f.x, k.centreY - f.y) < 3) {
                ++near;
                EXPECT_GE(k.concentric, 3);
                EXPECT_LT(std::hypot(k.centreX - f.x, k.centreY - f.y), 1.0);
            }
    }
    EXPECT_EQ(near, 3) << "one candidate per finder pattern";

    // A large outline alone is dropped; with an outline at its centre, or small, it stays.
    CandidateList l{at(50, 50, 500), at(150, 50, 500), at(150.6, 50.4, 300), at(250, 50, 400)};
    concentric_count(l, 300, 100);
    EXPECT_EQ(l[0].selected, 0);
    EXPECT_EQ(l[1].selected, 1);
    EXPECT_EQ(l[1].concentric, 2);
    EXPECT_EQ(l[3].selected, 1);
}

TEST(Levels, ThresholdSequences) {
    struct Case {
        int dark, light;
        std::vector<int> want;
    } cases[] = {
        {40, 200, {93, 103, 113, 123, 133, 143}},
        {120, 240, {200, 192, 184, 176, 168, 160}},
        {70, 220, {145, 135, 155, 125, 165}},
        {60, 70, {64}},
        {30, 40, {33}},
        {110, 118, {115}},
    };
    for (const Case& c : cases) EXPECT_EQ(threshold_sequence(c.dark, c.light), c.want) << c.dark << "/" << c.light;
}

TEST(Levels, OtsuOnABimodalPicture) {
    std::vector<uint8_t> p(1000);
    for (size_t i = 0; i < p.size(); ++i) p[i] = i % 3 == 0 ? static_cast<uint8_t>(30 + i % 7) : static_cast<uint8_t>(200 + i % 11);
    const int t = otsu_threshold(p.data(), p.size());
    EXPECT_GE(t, 36);
    EXPECT_LT(t, 200);
    std::vector<uint8_t> flat(100, 0);
    EXPECT_EQ(otsu_threshold(flat.data(), flat.size()), 1);
}

TEST(Geometry, PointInQuadrilateral) {
    const double sx[4] = {0, 0, 10, 10}, sy[4] = {0, 10, 10, 0};  // vertical edges
    const double dx[4] = {5, 0, 5, 10}, dy[4] = {0, 5, 10, 5};     // a diamond
    struct Case {
        const double *x, *y;
        double px, py;
        bool in;
    } cases[] = {
        {sx, sy, 5, 5, true},   {sx, sy, 0, 5, true},  {sx, sy, 10, 0, true}, {sx, sy, 5, 10, true},
        {sx, sy, 11, 5, false}, {sx, sy, 5, -1, false}, {dx, dy, 5, 5, true},  {dx, dy, 2.5, 2.5, true},
        {dx, dy, 1, 1, false},  {dx, dy, 9, 9, false},  {dx, dy, 5, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(point_in_quad(c.px, c.py, c.x, c.y), c.in) << c.px << "," << c.py;
}

TEST(Geometry, MirrorRetryCarriesTheBoxesWithThePicture) {
    // A mirror image (an upright symbol transposed) away from the region's diagonal, as a symbol cut
    // from a tilted plane can lie: after the retry's transpose, the boxes must be transposed too.
    // Regions of either parity: the retry transposes exactly (a quarter turn about side div 2
    // lands one pixel off on an even side).
    const std::string text = "MIRROR-RETRY";
    Symbol s = encode_bytes(text, 2, QR_ECLEVEL_M);
    for (const int side : {130, 131}) {
        SCOPED_TRACE(side);
        Canvas upright(side, side);
        Placement p;
        p.module = 3;
        p.cx = 58;
        p.cy = 72;
        const auto c = draw(upright, s, p);  // top-left, bottom-left, top-right finder centres
        Region region;
        region.side = side;
        region.sourceBits = 8;
        region.pixels.resize(upright.grey.size());
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) region.pixels[static_cast<size_t>(y) * side + x] = upright.at(y, x);
        // As the search sees the mirror image: the corner at the transposed top-left, the third to its
        // right (the symbol's bottom-left finder), the second below it (the symbol's top-right finder).
        auto box = [&](Pt f) {
            const double h = 3.5 * p.module;
            return Box{f.y - h + 0.5, f.x - h + 0.5, f.y + h - 0.5, f.x + h - 0.5, f.y, f.x};
        };
        RegionFrame rf;
        rf.corner = box(c[0]);
        rf.third = box(c[1]);
        rf.second = box(c[2]);
        rf.darkLevel = 0;
        rf.lightLevel = 255;
        Text t;
        ASSERT_EQ(decode_with_mirror_retry(region, rf, t), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(t.data), t.length), text);
    }
}

TEST(Geometry, VersionFromTheSecondBlockWhenTheFirstIsDamaged) {
    Symbol s = encode_bytes(std::string(120, 'v'), 7, QR_ECLEVEL_M);
    ASSERT_EQ(s.version, 7);
    const int N = s.width;
    for (int i = 0; i < 18; i += 3) set_dark(s, N - 11 + i % 3, i / 3, !s.dark(N - 11 + i % 3, i / 3));
    Canvas c(200, 200);
    Placement p;
    p.module = 4;
    draw(c, s, p);
    GlyphWork w{c.grey.data(), c.width, c.height, 8};
    GlyphResult result{};
    result.items = static_cast<GlyphSymbol*>(calloc(10, sizeof(GlyphSymbol)));
    EXPECT_EQ(locate_and_decode_symbols(w, nullptr, 10, &result), 1);
    ASSERT_EQ(result.count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result.items[0].data), result.items[0].length), std::string(120, 'v'));
    GlyphreadFree(&result);
}

TEST(GreyConversion, EveryDepthOddWidthsAndBitOffsets) {
    Canvas c(13, 5);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) c.at(x, y) = static_cast<uint8_t>((x * 37 + y * 91) % 256);
    for (int bpp : {1, 4, 8, 24})
        for (bool colour : {false, true}) {
            Dib d = pack(c, bpp, colour);
            GlyphRect r{3, 1, 11, 4};  // starts inside a byte at 1 and 4 bits
            clamp_rect(d.image.width, d.image.height, r);
            std::vector<uint8_t> grey(2 * 9 * 4, 0xEE);
            GlyphWork w{grey.data(), 9, 4, bpp};
            ASSERT_TRUE(fill_grey(d.image, r, w));
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 9; ++x) {
                    const int g = c.at(3 + x, 1 + y);
                    int want = g;
                    if (bpp == 1) want = g >= 128 ? 255 : 0;
                    if (bpp == 4) want = ((g + 8) / 17) * 17;
                    EXPECT_NEAR(grey[y * 9 + x], want, bpp == 24 || colour ? 1 : 0) << bpp << " bpp at " << x << "," << y;
                }
        }
}

TEST(Limits, SymbolLimitStopsTheSearchWithItsMessage) {
    RecorderScope rec;
    Canvas c(480, 200);
    const char* texts[3] = {"ONE", "TWO", "THREE"};
    for (int i = 0; i < 3; ++i) {
        Placement p;
        p.module = 4;
        p.cx = 80 + i * 160;
        p.cy = 100;
        draw(c, encode_bytes(texts[i], 1, QR_ECLEVEL_M), p);
    }
    GlyphWork w{c.grey.data(), c.width, c.height, 8};
    GlyphResult result{};
    result.items = static_cast<GlyphSymbol*>(calloc(GLYPHREAD_MAX_SYMBOLS, sizeof(GlyphSymbol)));
    EXPECT_EQ(locate_and_decode_symbols(w, nullptr, 2, &result), 3);
    EXPECT_EQ(result.count, 2u);
    EXPECT_EQ(rec.r.texts, std::vector<std::string>{"too many pSearchCount"});
    GlyphreadFree(&result);

    result.items = static_cast<GlyphSymbol*>(calloc(GLYPHREAD_MAX_SYMBOLS, sizeof(GlyphSymbol)));
    rec.r.texts.clear();
    EXPECT_EQ(locate_and_decode_symbols(w, nullptr, 500, &result), 1);
    EXPECT_EQ(result.count, 3u);
    EXPECT_TRUE(rec.r.texts.empty());
    GlyphreadFree(&result);
}

TEST(Limits, TooManyPartnersAndTooManySquares) {
    RecorderScope rec;
    {  // 201 finder-like squares in one row
        const int n = 201, pitch = 20;
        Canvas c(n * pitch + 20, 40);
        for (int i = 0; i < n; ++i) {
            const int x0 = 10 + i * pitch, y0 = 13;
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 14; ++x) {
                    const int mx = x / 2, my = y / 2;
                    const bool dark = mx == 0 || my == 0 || mx == 6 || my == 6 || (mx >= 2 && mx <= 4 && my >= 2 && my <= 4);
                    if (dark) c.at(x0 + x, y0 + y) = 0;
                }
        }
        GlyphWork w{c.grey.data(), c.width, c.height, 8};
        GlyphResult result{};
        result.items = static_cast<GlyphSymbol*>(calloc(GLYPHREAD_MAX_SYMBOLS, sizeof(GlyphSymbol)));
        locate_and_decode_symbols(w, nullptr, 500, &result);
        EXPECT_EQ(result.count, 0u);
        EXPECT_NE(std::find(rec.r.texts.begin(), rec.r.texts.end(), "too many similar squre"), rec.r.texts.end());
        GlyphreadFree(&result);
    }
    rec.r.texts.clear();
    {  // a field of 1,200 small squares
        Canvas c(40 * 24, 30 * 24);
        for (int gy = 0; gy < 30; ++gy)
            for (int gx = 0; gx < 40; ++gx)
                for (int y = 0; y < 14; ++y)
                    for (int x = 0; x < 14; ++x) c.at(gx * 24 + 5 + x, gy * 24 + 5 + y) = 0;
        GlyphWork w{c.grey.data(), c.width, c.height, 8};
        std::vector<SquareCandidate> table;
        ASSERT_TRUE(find_candidates(w, table));
        EXPECT_EQ(table.size(), 1000u);
        EXPECT_EQ(rec.r.texts, std::vector<std::string>{"too many Squres"});
    }
}

TEST(Limits, SearchWorkIsBoundedOnAPictureTiledWithFinders) {
    // Finder-like squares over a whole camera frame: every square has dozens of partners and
    // thirds, none of them a symbol. The search stops at its bound instead of trying them all.
    struct Case {
        int module, gap;
    } cases[] = {{2, 4}, {3, 3}, {4, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.module * 100 + k.gap);
        Canvas c(320, 240);
        const int side = 7 * k.module;
        for (int y0 = 2; y0 + side < 240; y0 += side + k.gap)
            for (int x0 = 2; x0 + side < 320; x0 += side + k.gap)
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const int mx = x / k.module, my = y / k.module;
                        if (mx == 0 || my == 0 || mx == 6 || my == 6 || (mx >= 2 && mx <= 4 && my >= 2 && my <= 4))
                            c.at(x0 + x, y0 + y) = 0;
                    }
        GlyphWork w{c.grey.data(), c.width, c.height, 8};
        GlyphResult result{};
        result.items = static_cast<GlyphSymbol*>(calloc(GLYPHREAD_MAX_SYMBOLS, sizeof(GlyphSymbol)));
        SearchWork spent;
        EXPECT_EQ(locate_and_decode_symbols(w, nullptr, 500, &result, &spent), 1);
        EXPECT_EQ(result.count, 0u);
        EXPECT_EQ(spent.triplet_decodes, kMaxTripletDecodes);  // reached: there were more to try
        EXPECT_LE(spent.third_searches, kMaxThirdSearches);
        GlyphreadFree(&result);
    }
}

TEST(Geometry, PartnersLieAlongSidesAndThirdsAtRightAngles) {
    // Finder-like squares: top-left, top-right, bottom-left and one on the far diagonal.
    auto finder = [](double x, double y, double fx, double fy) {
        SquareCandidate c = at(x, y, 500);
        c.perimeter = 88;
        c.concentric = 3;
        c.farX = static_cast<int>(x + fx);
        c.farY = static_cast<int>(y + fy);
        c.farDist2 = fx * fx + fy * fy;
        return c;
    };
    std::vector<SquareCandidate> t{finder(50, 50, -11, -11), finder(150, 50, 11, -11), finder(50, 150, -11, 11),
                                   finder(150, 150, 11, 11)};
    std::vector<int> partners;
    EXPECT_EQ(find_partners(t, 0, partners, kMaxPartners), 2);
    EXPECT_EQ(partners, (std::vector<int>{1, 2})) << "the diagonal square is no partner";
    int third = -1, type = -1;
    ASSERT_TRUE(find_third(t, 0, 1, third, type));
    EXPECT_EQ(third, 2);
    EXPECT_EQ(type, 1) << "corner 0, second the new one (bottom-left), third the partner (top-right)";
    ASSERT_TRUE(find_third(t, 0, 2, third, type));
    EXPECT_EQ(third, 1);
    EXPECT_EQ(type, 0);
    // Only the diagonal square left beside the corner: no partner, no attempt.
    t[1].selected = t[2].selected = 0;
    EXPECT_EQ(find_partners(t, 0, partners, kMaxPartners), 0);
    // A partner of another size is refused once both have three outlines.
    t[1].selected = 1;
    t[1].perimeter = 100;
    EXPECT_EQ(find_partners(t, 0, partners, kMaxPartners), 0);
    t[1].concentric = 2;
    EXPECT_EQ(find_partners(t, 0, partners, kMaxPartners), 1);
}

// The edge map against a plain reading of its definition, on pictures of several kinds.
TEST(Outlines, AdaptiveEdgeMapMatchesItsDefinition) {
    auto reference = [](const std::vector<uint8_t>& g, int w, int h, double k) {
        double product[512];
        for (int d = -256; d < 256; ++d) product[d + 256] = k * d;
        std::vector<uint8_t> c = g, a(g.size()), out(g.size(), 0);
        auto at = [&](int x, int y) -> uint8_t& { return c[static_cast<size_t>(y) * w + x]; };
        auto smooth = [&](uint8_t& v, uint8_t p) { v = static_cast<uint8_t>(static_cast<int>(p + product[v - p + 256])); };
        for (int y = 0; y < h; ++y)
            for (int x = 1; x < w; ++x) smooth(at(x, y), at(x - 1, y));
        for (int y = 0; y < h; ++y)
            for (int x = w - 2; x >= 0; --x) smooth(at(x, y), at(x + 1, y));
        for (int x = 0; x < w; ++x)
            for (int y = 1; y < h; ++y) smooth(at(x, y), at(x, y - 1));
        for (int x = 0; x < w; ++x)
            for (int y = h - 2; y >= 0; --y) smooth(at(x, y), at(x, y + 1));
        for (size_t i = 0; i < g.size(); ++i) a[i] = g[i] > c[i] ? 255 : 0;
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (a[i] == 255 && (a[i - 1] == 0 || a[i + 1] == 0 || a[i - w] == 0 || a[i + w] == 0)) a[i] = 128;
            }
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                out[i] = a[i] == 128 ? 255 : 0;
            }
        return out;
    };
    std::mt19937 rng(99);
    for (int kind = 0; kind < 4; ++kind)
        for (double k : {0.1, 0.37}) {
            const int w = 37 + kind * 50, h = 23 + kind * 31;
            std::vector<uint8_t> g(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < g.size(); ++i) {
                const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
                switch (kind) {
                case 0: g[i] = static_cast<uint8_t>(rng()); break;                                  // noise
                case 1: g[i] = ((x / 5 + y / 3) % 2) ? 230 : 20; break;                              // checks
                case 2: g[i] = static_cast<uint8_t>(std::clamp(x * 3 - y * 2 + int(rng() % 9), 0, 255)); break;  // ramp
                default: g[i] = (x * x + y * y) % 97 < 40 ? 0 : 255; break;                          // rings
                }
            }
            std::vector<uint8_t> a(g.size()), c(g.size());
            edge_map_adaptive(g.data(), a.data(), c.data(), w, h, k);
            EXPECT_EQ(a, reference(g, w, h, k)) << "picture " << kind << " k " << k;
        }
}

// The bilevel edge map against a plain reading of its definition, including pictures too small
// to have an inside and planes that held an earlier map.
TEST(Outlines, BilevelEdgeMapMatchesItsDefinition) {
    std::mt19937 rng(7);
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 5}, {5, 2}, {3, 3}, {17, 9}, {40, 33}}) {
        std::vector<uint8_t> g(static_cast<size_t>(w) * h), want(g.size(), 0);
        for (uint8_t& v : g) v = rng() % 3 ? 255 : 0;
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                auto at = [&](int xx, int yy) { return g[static_cast<size_t>(yy) * w + xx]; };
                bool lightNeighbour = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) lightNeighbour |= (dx || dy) && at(x + dx, y + dy) != 0;
                if (at(x, y) == 0 && lightNeighbour) want[static_cast<size_t>(y) * w + x] = 255;
            }
        std::vector<uint8_t> a(g.size(), 77);
        edge_map_bilevel(g.data(), a.data(), w, h);
        EXPECT_EQ(a, want) << w << " x " << h;
    }
}

// The runs round holes are worked out from the window's pattern: for every pattern of a hole
// start (its left pixel an edge pixel, its first pixel background) they are the follower's own.
TEST(Outlines, HoleRunsAreTheFollowers) {
    int inside = 0;
    for (unsigned pattern = 0; pattern < (1u << 16); ++pattern) {
        if (!(pattern >> 4 & 1u) || (pattern >> 5 & 1u)) continue;
        const unsigned want = hole_run_followed(pattern);
        ASSERT_EQ(hole_run(pattern), want) << "pattern " << std::hex << pattern;
        inside += want != 1;
    }
    EXPECT_GT(inside, 0);
}

// Outline tracing against a plain, step-by-step reading of the border follower: the same outlines
// and the same marks left in the map, on noisy pictures' edge maps (where most borders go round
// holes of a pixel or two), random maps, bilevel maps, maps too narrow for anything but the plain
// follower, every kind, and the thresholds of the candidate search (which keep few) or none.
TEST(Outlines, TracingMatchesTheFollowerStepByStep) {
    constexpr int kSearchStart[8] = {7, 7, 1, 1, 3, 3, 5, 5};
    auto reference = [&](std::vector<uint8_t>& edge, int w, int h, int minLength, int minArea, int kind) {
        CandidateList list;
        std::vector<uint8_t> codes(edge.size());
        int off[8];
        for (int d = 0; d < 8; ++d) off[d] = kDx[d] + kDy[d] * w;
        const long limit = static_cast<long>(w) * h - 1;
        for (long idx = w; idx < static_cast<long>(w) * h; ++idx) {
            const uint8_t v = edge[idx], left = edge[idx - 1];
            bool outer;
            long start;
            int prev, entry;
            if (v == 255 && left < 10) {
                outer = true, start = idx, edge[idx - 1] = 1, prev = 7, entry = 5;
            } else if (v == 0 && left > 250) {
                outer = false, start = idx - 1, edge[idx] = 1, prev = 3, entry = 1;
            } else {
                continue;
            }
            long cur = start, n = 0;
            for (;;) {
                edge[cur] = 254;
                int found = -1;
                for (int k = 0; k < 7 && found < 0; ++k) {
                    const int d = (kSearchStart[prev] + k) & 7;
                    uint8_t& q = edge[cur + off[d]];
                    if (q >= 2)
                        found = d;
                    else
                        q = 1;
                }
                if (found < 0 || n >= limit) break;
                codes[n++] = static_cast<uint8_t>(found);
                cur += off[found];
                prev = found;
                if (cur != start) continue;
                const int back = (found + 4) & 7;
                int d = entry, counted = 1;
                while (d != back && counted < 7) d = (d + 1) & 7, ++counted;
                int more = -1;
                while (counted < 7 && more < 0) {
                    d = (d + 1) & 7, ++counted;
                    uint8_t& q = edge[cur + off[d]];
                    if (q >= 2)
                        more = d;
                    else
                        q = 1;
                }
                if (more < 0 || n >= limit) break;
                edge[cur] = 254;
                codes[n++] = static_cast<uint8_t>(more);
                cur += off[more];
                prev = more;
            }
            if (n < minLength || (kind == 1 && !outer) || (kind == 2 && outer)) continue;
            int area = 0, perimeter = 0;
            chain_measures(codes.data(), static_cast<int>(n), area, perimeter);
            if (area < minArea || perimeter < minLength) continue;
            SquareCandidate c;
            c.outer = outer;
            c.startX = static_cast<int32_t>(start % w);
            c.startY = static_cast<int32_t>(start / w);
            c.length = static_cast<int32_t>(n);
            c.codes.assign(codes.begin(), codes.begin() + n);
            c.area = area;
            c.perimeter = perimeter;
            list.push_back(std::move(c));
        }
        return list;
    };
    std::mt19937 rng(17);
    for (int i = 0; i < 126; ++i) {
        // The last maps: bilevel noise about as dark as where its dark regions join up, whose
        // borders run for thousands of steps (the follower's log fills and is marked midway).
        const bool longBorders = i >= 120;
        const int w = longBorders ? 100 + static_cast<int>(rng() % 60)
                      : i % 10 == 0 ? 3 + static_cast<int>(rng() % 6)
                                    : 8 + static_cast<int>(rng() % 200);
        const int h = longBorders ? 150 + static_cast<int>(rng() % 60) : 3 + static_cast<int>(rng() % 150);
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint8_t> g(n), a(n, 0), c(n);
        const int picture = longBorders ? 4 : i % 4;
        if (picture < 2) {  // a flat or textured grey picture under sensor noise
            const int base = 40 + static_cast<int>(rng() % 180), amplitude = 1 + static_cast<int>(rng() % 30);
            for (size_t p = 0; p < n; ++p) {
                const int x = static_cast<int>(p % w), y = static_cast<int>(p / w);
                const int texture = picture ? static_cast<int>(50 * std::sin(x * 0.3) * std::cos(y * 0.2)) : 0;
                g[p] = static_cast<uint8_t>(std::clamp(base + texture + static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude, 0, 255));
            }
            edge_map_adaptive(g.data(), a.data(), c.data(), w, h, 0.1);
        } else if (picture == 2) {  // edge pixels at random, of any density
            const unsigned density = rng() % 100;
            for (size_t p = 0; p < n; ++p) a[p] = rng() % 100 < density ? 255 : 0;
        } else if (picture == 3) {
            for (uint8_t& v : g) v = rng() % 3 ? 255 : 0;
            edge_map_bilevel(g.data(), a.data(), w, h);
        } else {
            for (uint8_t& v : g) v = rng() % 100 < 40 ? 0 : 255;
            edge_map_bilevel(g.data(), a.data(), w, h);
        }
        for (int x = 0; x < w; ++x) a[x] = a[n - w + x] = 0;  // the tracer's maps have background borders
        for (int y = 0; y < h; ++y) a[static_cast<size_t>(y) * w] = a[static_cast<size_t>(y) * w + w - 1] = 0;
        const bool search = i % 3 != 0;
        const int minLength = search ? 12 : 0, minArea = search ? 9 : 0, kind = i % 7 == 0 ? 1 + i % 2 : 0;
        std::vector<uint8_t> marked = a, codes(n);
        const CandidateList want = reference(marked, w, h, minLength, minArea, kind);
        const CandidateList got = trace_outlines(a.data(), codes.data(), w, h, minLength, minArea, kind);
        ASSERT_EQ(got.size(), want.size()) << "map " << i << ", " << w << " x " << h;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].outer, want[k].outer) << "map " << i << " outline " << k;
            EXPECT_EQ(got[k].startX, want[k].startX) << "map " << i << " outline " << k;
            EXPECT_EQ(got[k].startY, want[k].startY) << "map " << i << " outline " << k;
            EXPECT_EQ(got[k].codes, want[k].codes) << "map " << i << " outline " << k;
            EXPECT_EQ(got[k].area, want[k].area) << "map " << i << " outline " << k;
            EXPECT_EQ(got[k].perimeter, want[k].perimeter) << "map " << i << " outline " << k;
        }
        EXPECT_EQ(a, marked) << "marks of map " << i;
        // The shape test given to the tracer keeps exactly the outlines that pass it.
        if (search) {
            std::vector<uint8_t> again = marked;
            for (uint8_t& v : again) v = v >= 2 ? 255 : 0;
            const OutlineFilter keep{1.25, 25, 1000000};
            const CandidateList kept = trace_outlines(again.data(), codes.data(), w, h, minLength, minArea, kind, &keep);
            size_t k = 0;
            for (const SquareCandidate& o : want)
                if (shape_ratio_passes(o.area, o.perimeter, 1.25, 25, 1000000)) {
                    ASSERT_LT(k, kept.size()) << "map " << i;
                    EXPECT_EQ(kept[k].codes, o.codes) << "map " << i;
                    ++k;
                }
            EXPECT_EQ(k, kept.size()) << "map " << i;
        }
    }
}
