// Rendered pictures through the built library, loaded by path and bound by name as the plug-in does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "glyphread.h"
#include "qvtest/qr_fixture.hpp"
#include "qvtest/qr_tilt.hpp"

using namespace qrtest;

namespace {

// Binds the library's three entry points to typed pointers. If dlopen fails the constructor
// returns early and all three stay null, and scan calls them without a check, so
// LibraryLoadsAndBindsByName is the test to read first when the others crash.
struct Library {
    void* handle = nullptr;
    GlyphResult* (*init)(GlyphResult*) = nullptr;
    int32_t (*read)(const GlyphImage*, GlyphRect*, GlyphResult*) = nullptr;
    void (*release)(GlyphResult*) = nullptr;
    Library() {
        handle = dlopen(QV_OUT_DIR "/glyphread.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        // The cast takes its type from the member, so each signature is written once, in the
        // declaration above. dlsym checks no types: a declaration that differs from the library's
        // function would still bind and then fail in the call.
        init = reinterpret_cast<decltype(init)>(dlsym(handle, "GlyphreadInit"));
        read = reinterpret_cast<decltype(read)>(dlsym(handle, "Glyphread"));
        release = reinterpret_cast<decltype(release)>(dlsym(handle, "GlyphreadFree"));
    }
    // Kept loaded to the end, as a host keeps the library: the message layer's process-wide
    // back end lives in it.
};

// The function-local static loads the library on the first call and hands the same instance to all
// the tests.
Library& lib() {
    static Library l;
    return l;
}

// A copy of one decoded symbol, with its own text and its points widened to double, so it stays
// valid after the library's result is released.
struct Found {
    std::string text;
    Pt p1, p2, p3, p4;
};

// What one read gave back. rect is the rectangle as the library left it, not the one passed in.
struct Scan {
    int status = 0;
    GlyphRect rect{};
    std::vector<Found> symbols;
};

// Runs the whole init, read, copy and release cycle for one picture. rect is taken by value
// because read writes the clamped rectangle through its pointer: the caller's copy stays unchanged
// and the new one comes back in Scan. The default of four zeros selects the whole picture.
Scan scan(const GlyphImage& image, GlyphRect rect = {0, 0, 0, 0}) {
    Library& l = lib();
    Scan s;
    GlyphResult result;
    l.init(&result);
    s.status = l.read(&image, &rect, &result);
    s.rect = rect;
    for (uint32_t i = 0; i < result.count; ++i) {
        const GlyphSymbol& g = result.items[i];
        // The text is built from pointer and length, so it needs no terminating zero. The copy
        // must come before the release below, after which items is null.
        s.symbols.push_back({std::string(reinterpret_cast<char*>(g.data), g.length),
                             {double(g.x1), double(g.y1)}, {double(g.x2), double(g.y2)},
                             {double(g.x3), double(g.y3)}, {double(g.x4), double(g.y4)}});
    }
    l.release(&result);
    // Release must leave the result empty. These are EXPECT checks because the ASSERT forms return
    // without a value and cannot be used in a function that returns a Scan.
    EXPECT_EQ(result.items, nullptr);
    EXPECT_EQ(result.count, 0u);
    return s;
}

double dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::string member_text(int version) {
    // Texts that make the encoder choose the version at level M.
    switch (version) {
    case 1: return "VIP-000123";
    case 2: return "shop.example/m/00012345";
    case 3: return "member:8823 0042 1177 | level gold";
    case 4: return "member card 6222 0200 1234 5678; points 1200; name WANG";
    // Larger versions get 12 letters per version number: 84 for version 7, 120 for version 10 and
    // 300 for version 25.
    default: return std::string(static_cast<size_t>(version * 12), 'a');
    }
}

// Encodes the version's text and checks the version that came out, so a text that selects another
// size is reported here and not as a puzzling decoding failure later.
Symbol member_symbol(int version, QRecLevel level = QR_ECLEVEL_M) {
    Symbol s = encode_bytes(member_text(version), version, level);
    EXPECT_EQ(s.version, version) << "text does not fit the version";
    return s;
}

}  // namespace

TEST(ImageDecode, LibraryLoadsAndBindsByName) {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    ASSERT_NE(lib().init, nullptr);
    ASSERT_NE(lib().read, nullptr);
    ASSERT_NE(lib().release, nullptr);
}

// Six versions at five module sizes make 30 pictures, each of which must give exactly one symbol.
TEST(ImageDecode, UprightSymbolsAtModuleSizes) {
    for (int v : {1, 2, 3, 4, 7, 10})
        for (double module : {2.0, 3.0, 4.0, 5.0, 6.0}) {
            Symbol s = member_symbol(v);
            // Leaves four modules of margin on each side plus 20 pixels. Version 10 at module 6 is
            // 57 modules wide: (57 + 8) * 6 + 20 = 410 pixels. Version 1 at module 2 needs just
            // 78, so the canvas stays at 320 by 240.
            const int side = static_cast<int>((s.width + 8) * module) + 20;
            Canvas c(std::max(320, side), std::max(240, side));
            Placement p;
            p.module = module;
            const auto centres = draw(c, s, p);
            Dib d = pack(c, 8);
            Scan r = scan(d.image);
            EXPECT_EQ(r.status, 1);
            // This has to be an ASSERT: the lines below index symbols[0], which does not exist
            // when nothing was found.
            ASSERT_EQ(r.symbols.size(), 1u) << "v" << v << " module " << module;
            EXPECT_EQ(r.symbols[0].text, member_text(v));
            // draw returns the finder centres as top-left, bottom-left, top-right, and p1 to p3
            // are expected in that same order.
            EXPECT_LT(dist(r.symbols[0].p1, centres[0]), 1.5) << "v" << v << " module " << module;
            EXPECT_LT(dist(r.symbols[0].p2, centres[1]), 1.5);
            EXPECT_LT(dist(r.symbols[0].p3, centres[2]), 1.5);
        }
}

TEST(ImageDecode, RotatedSymbolsReportRotatedPoints) {
    for (double angle : {90.0, 180.0, 270.0, 5.0, 15.0, 30.0, 45.0, -20.0})
        for (int v : {1, 4}) {
            Symbol s = member_symbol(v);
            // Version 4 is 33 modules, here 132 pixels wide. Its diagonal is about 187 pixels, so
            // it still fits the height of 240 at 45 degrees.
            Canvas c(320, 240);
            Placement p;
            p.module = 4;
            p.angle = angle;
            const auto centres = draw(c, s, p);
            Dib d = pack(c, 8);
            Scan r = scan(d.image);
            ASSERT_EQ(r.symbols.size(), 1u) << "v" << v << " angle " << angle;
            EXPECT_EQ(r.symbols[0].text, member_text(v));
            EXPECT_LT(dist(r.symbols[0].p1, centres[0]), 1.5) << "v" << v << " angle " << angle;
            EXPECT_LT(dist(r.symbols[0].p2, centres[1]), 1.5) << "v" << v << " angle " << angle;
            EXPECT_LT(dist(r.symbols[0].p3, centres[2]), 1.5) << "v" << v << " angle " << angle;
            // A QR symbol has no finder pattern in its fourth corner, so the expected point
            // completes the parallelogram of the other three. With centres (100,60), (100,100) and
            // (140,60) it is (140,100). The tolerance below is twice as wide because no drawn
            // centre marks this point.
            const Pt fourth{centres[1].x + centres[2].x - centres[0].x, centres[1].y + centres[2].y - centres[0].y};
            EXPECT_LT(dist(r.symbols[0].p4, fourth), 3.0);
        }
}

TEST(ImageDecode, MirroredAndFlippedSymbols) {
    // A mirror image, and the camera path: top-down rows read as a bottom-up picture.
    for (int v : {1, 2, 4, 7}) {
        Symbol s = member_symbol(v);
        {
            Canvas c(320, 240);
            Placement p;
            p.module = 4;
            p.mirror = true;
            const auto centres = draw(c, s, p);
            // The temporary from pack lives until the end of the full expression, so scan has
            // finished with the image before it is destroyed.
            Scan r = scan(pack(c, 8).image);
            ASSERT_EQ(r.symbols.size(), 1u) << "mirrored v" << v;
            EXPECT_EQ(r.symbols[0].text, member_text(v));
            // The corner finder stays the corner; second and third swap sides in a mirror image.
            EXPECT_LT(dist(r.symbols[0].p1, centres[0]), 1.5);
            EXPECT_LT(dist(r.symbols[0].p2, centres[2]), 1.5);
            EXPECT_LT(dist(r.symbols[0].p3, centres[1]), 1.5);
        }
        {
            Canvas c(320, 240);
            Placement p;
            p.module = 3;
            p.angle = 10;
            // The returned centres belong to the picture before its rows are reversed, so they are
            // dropped and just the count and the text are compared.
            draw(c, s, p);
            Dib d = pack(c, 8, false, /*bottomUp=*/false);
            Scan r = scan(d.image);
            ASSERT_EQ(r.symbols.size(), 1u) << "flipped v" << v;
            EXPECT_EQ(r.symbols[0].text, member_text(v));
        }
    }
}

TEST(ImageDecode, MirroredSmallModulesAtEveryAngleRead) {
    // Mirror images of 3 px modules, where a retry one pixel off its finders loses the symbol:
    // as a mirrored symbol, and as an upright one in the camera's row order (top-down rows).
    for (int v : {2, 3, 4})
        for (double angle : {8.0, 15.0, 40.0, 45.0, 50.0})
            for (bool camera_rows : {false, true}) {
                Symbol s = member_symbol(v);
                Canvas c(320, 240);
                Placement p;
                p.module = 3;
                p.angle = angle;
                // Exactly one of the two reversals is applied, the drawn mirror or the row order
                // in pack. With both, they would cancel out to a plain rotation and the mirror
                // path would go untested.
                p.mirror = !camera_rows;
                draw(c, s, p);
                Scan r = scan(pack(c, 8, false, /*bottomUp=*/!camera_rows).image);
                ASSERT_EQ(r.symbols.size(), 1u) << "v" << v << " angle " << angle << (camera_rows ? " camera" : " mirrored");
                EXPECT_EQ(r.symbols[0].text, member_text(v));
            }
}

TEST(ImageDecode, EveryDepthWithPaddedRows) {
    // The widths are chosen so that the rows do not end on the four-byte boundary a DIB row is
    // padded to. At 1 bit, 301 pixels take 38 bytes, padded to 40; at 24 bits, 319 pixels take
    // 957, padded to 960. A reader that ignored the padding would shear the picture.
    struct Case {
        int bpp;
        bool colour;
        int width;
    } cases[] = {{1, false, 301}, {4, false, 299}, {4, true, 318}, {8, false, 317}, {8, true, 321}, {24, false, 319}, {24, true, 322}};
    for (const Case& k : cases) {
        Symbol s = member_symbol(3);
        Canvas c(k.width, 233);
        Placement p;
        p.module = 4;
        // At 1 bit a pixel is either black or white, so slanted edges have no grey levels to place
        // them by; that depth is tested upright.
        p.angle = k.bpp == 1 ? 0 : 12;
        const auto centres = draw(c, s, p);
        Dib d = pack(c, k.bpp, k.colour);
        Scan r = scan(d.image);
        EXPECT_EQ(r.status, 1);
        // The rectangle's edges are inclusive: a picture 301 pixels wide reports 300 on the right.
        EXPECT_EQ(r.rect.right, static_cast<uint32_t>(k.width - 1));
        ASSERT_EQ(r.symbols.size(), 1u) << k.bpp << " bpp, width " << k.width;
        EXPECT_EQ(r.symbols[0].text, member_text(3));
        EXPECT_LT(dist(r.symbols[0].p1, centres[0]), 1.5) << k.bpp << " bpp";
    }
}

TEST(ImageDecode, TwoSymbolsInOneFrame) {
    Canvas c(420, 240);
    Symbol a = member_symbol(1), b = member_symbol(2);
    Placement pa, pb;
    pa.module = 4;
    pa.cx = 100;
    pa.cy = 110;
    pb.module = 4;
    pb.cx = 300;
    pb.cy = 130;
    pb.angle = 20;
    draw(c, a, pa);
    draw(c, b, pb);
    Scan r = scan(pack(c, 8).image);
    ASSERT_EQ(r.symbols.size(), 2u);
    // The order in which symbols are reported is not part of what is tested, so both lists are
    // sorted before they are compared.
    std::vector<std::string> texts{r.symbols[0].text, r.symbols[1].text};
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> want{member_text(1), member_text(2)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(texts, want);
}

TEST(ImageDecode, WarpedSymbolsNeedAlignmentRefinement) {
    // The far corner moves by about warp modules. A version 4 symbol has one alignment pattern: the
    // reference points taken from its finder patterns are refined too, or the warp is not followed.
    struct Case {
        int version;
        double module, warp;
    } cases[] = {{10, 3, 1.0}, {25, 2.5, 1.0}, {4, 3, 1.5}};
    for (const Case& k : cases) {
        Symbol s = member_symbol(k.version);
        const int side = static_cast<int>((s.width + 10) * k.module);
        // All three cases end up at 360 by 360: the largest, version 25 with 117 modules, needs
        // (117 + 10) * 2.5 = 317 pixels.
        Canvas c(std::max(side, 360), std::max(side, 360));
        Placement p;
        p.module = k.module;
        p.warp = k.warp;
        draw(c, s, p);
        Scan r = scan(pack(c, 8).image);
        ASSERT_EQ(r.symbols.size(), 1u) << "v" << k.version << " warp " << k.warp;
        EXPECT_EQ(r.symbols[0].text, member_text(k.version));
    }
}

TEST(ImageDecode, SymbolsHeldAtATilt) {
    // The benchmark's tilt bands, 40 frames each: at least 38 read in every band, nothing read wrongly,
    // the points where the finder patterns are seen. In the camera's row order (a mirror image to the
    // decoder) the small tilts read as well.
    unsigned seed = 22;
    for (const TiltBand& band : kTiltBands) {
        int read = 0, readCameraRows = 0;
        // The seed goes up by one per band, so each band gets a seed of its own and a rerun uses
        // the same ones.
        for (const TiltFrame& f : tilt_band(band.lo, band.hi, 40, seed++)) {
            const Scan r = scan(pack(f.picture, 8).image);
            // A wrong text fails at once, even in a frame that reports several symbols, while a
            // frame with no symbol merely lowers the count checked after the loop.
            for (const Found& s : r.symbols) EXPECT_EQ(s.text, f.text) << band.name << " tilt " << f.tilt.tilt;
            if (r.symbols.size() == 1 && r.symbols[0].text == f.text) {
                ++read;
                EXPECT_LT(dist(r.symbols[0].p1, f.centres[0]), 2.0) << band.name << " tilt " << f.tilt.tilt;
                EXPECT_LT(dist(r.symbols[0].p2, f.centres[1]), 2.0) << band.name << " tilt " << f.tilt.tilt;
                EXPECT_LT(dist(r.symbols[0].p3, f.centres[2]), 2.0) << band.name << " tilt " << f.tilt.tilt;
            }
            if (band.hi <= 5) {
                const Scan c = scan(pack(f.picture, 8, false, /*bottomUp=*/false).image);
                for (const Found& s : c.symbols) EXPECT_EQ(s.text, f.text) << "camera rows, tilt " << f.tilt.tilt;
                // Adds 1 for a frame with at least one symbol; its texts were compared on the line
                // above.
                readCameraRows += !c.symbols.empty();
            }
        }
        EXPECT_GE(read, 38) << band.name;
        if (band.hi <= 5) {
            EXPECT_GE(readCameraRows, 38) << band.name << ", camera rows";
        }
    }
}

// Reads one picture twice, whole and through a rectangle that still holds the entire symbol, and
// compares the points of both reads.
TEST(ImageDecode, PointsAreInRectangleCoordinates) {
    Symbol s = member_symbol(2);
    Canvas c(320, 240);
    Placement p;
    p.module = 4;
    p.cx = 200;
    p.cy = 140;
    draw(c, s, p);
    Dib d = pack(c, 8);
    Scan whole = scan(d.image);
    Scan part = scan(d.image, GlyphRect{90, 30, 310, 235});
    ASSERT_EQ(whole.symbols.size(), 1u);
    ASSERT_EQ(part.symbols.size(), 1u);
    EXPECT_EQ(part.symbols[0].text, whole.symbols[0].text);
    // Pointers to members let one loop check all four points. A point at x 164 in the whole
    // picture is expected at 74 in the part, because the rectangle starts at 90. One pixel of
    // slack is left since the part is searched afresh.
    for (auto pick : {&Found::p1, &Found::p2, &Found::p3, &Found::p4}) {
        EXPECT_NEAR((part.symbols[0].*pick).x, (whole.symbols[0].*pick).x - 90, 1.0);
        EXPECT_NEAR((part.symbols[0].*pick).y, (whole.symbols[0].*pick).y - 30, 1.0);
    }
}

// The cases fix these rules: swapped edges are put in order, edges past the picture are cut to its
// last pixel (1000 becomes 639 at width 640), and an axis whose two edges are equal is widened to
// the full size. The left edge of -1 arrives as 4294967295, is cut to 319 and then trades places
// with 100.
TEST(ImageDecode, RectangleIsClampedAndWrittenBack) {
    struct Case {
        uint32_t width, height;
        GlyphRect in, out;
    } cases[] = {
        {320, 240, {0, 0, 0, 0}, {0, 0, 319, 239}},
        {320, 240, {10, 10, 5, 5}, {5, 5, 10, 10}},
        {640, 240, {3, 4, 1000, 100}, {3, 4, 639, 100}},
        {320, 240, {static_cast<uint32_t>(-1), 20, 100, 200}, {100, 20, 319, 200}},
        {320, 240, {50, 60, 50, 70}, {0, 60, 319, 70}},
        {320, 240, {50, 60, 80, 60}, {50, 0, 80, 239}},
    };
    for (const Case& k : cases) {
        Canvas c(static_cast<int>(k.width), static_cast<int>(k.height));
        Dib d = pack(c, 8);
        Scan r = scan(d.image, k.in);
        // Nothing is drawn on these canvases, so status 1 means that the search ran, not that it
        // found a symbol.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.rect.left, k.out.left);
        EXPECT_EQ(r.rect.top, k.out.top);
        EXPECT_EQ(r.rect.right, k.out.right);
        EXPECT_EQ(r.rect.bottom, k.out.bottom);
    }
}

TEST(ImageDecode, StatusCodesAtTheBoundary) {
    Library& l = lib();
    Canvas c(40, 30);
    Dib d = pack(c, 8);
    GlyphRect rect{};
    GlyphResult result;
    l.init(&result);
    EXPECT_EQ(l.init(nullptr), nullptr);
    l.release(nullptr);
    // A null argument gives 770 whichever of the three it is, apart from the 769 for an unusable
    // picture and the 768 for one that is too large.
    EXPECT_EQ(l.read(nullptr, &rect, &result), 770);
    EXPECT_EQ(l.read(&d.image, nullptr, &result), 770);
    EXPECT_EQ(l.read(&d.image, &rect, nullptr), 770);
    // The lambdas capture nothing, so they convert to plain function pointers and the table stays
    // a simple array.
    struct Bad {
        const char* what;
        void (*spoil)(GlyphImage&);
    } bad[] = {
        {"no bits", [](GlyphImage& i) { i.bits = nullptr; }},
        {"width 0", [](GlyphImage& i) { i.width = 0; }},
        {"height 0", [](GlyphImage& i) { i.height = 0; }},
        {"16 bpp", [](GlyphImage& i) { i.bitsPerPixel = 16; }},
        {"32 bpp", [](GlyphImage& i) { i.bitsPerPixel = 32; }},
        {"indexed without palette", [](GlyphImage& i) { i.palette = nullptr; }},
    };
    for (const Bad& b : bad) {
        // Each case spoils a fresh copy of the image header, so one defect never carries over into
        // the next case.
        GlyphImage img = d.image;
        b.spoil(img);
        EXPECT_EQ(l.read(&img, &rect, &result), 769) << b.what;
        // A refused read must hand out nothing. The loop relies on this, as it reuses result
        // without releasing it in between.
        EXPECT_EQ(result.items, nullptr) << b.what;
    }
    // Sizes past a 32-bit address space are refused before a row is read (the bits hold 40 x 30).
    struct Huge {
        const char* what;
        uint32_t width, height;
        uint16_t bpp;
        GlyphRect rect;
    } huge[] = {
        {"top-down, its height wrapped", 40, static_cast<uint32_t>(-30), 8, {0, 0, 39, 29}},
        {"4 gigapixels", 65536, 65536, 8, {0, 0, 39, 29}},
        {"width past 31 bits", 0x80000000u, 1, 1, {0, 0, 39, 0}},
        {"24 bpp, 1.5 gigapixels", 40000, 40000, 24, {0, 0, 39, 29}},
    };
    // The rectangles all lie within 40 by 30, so it is the declared size that gets refused. 65536
    // * 65536 is 2 to the power 32, which is 0 in 32-bit arithmetic, and 40000 * 40000 * 3 is 4.8
    // billion bytes, so the size has to be worked out in a wider type.
    for (const Huge& k : huge) {
        GlyphImage img = d.image;
        img.width = k.width;
        img.height = k.height;
        img.bitsPerPixel = k.bpp;
        // read may write to the rectangle it is given, so it gets a copy and the table stays
        // constant.
        GlyphRect r = k.rect;
        EXPECT_EQ(l.read(&img, &r, &result), 768) << k.what;
        EXPECT_EQ(result.items, nullptr) << k.what;
    }
    // One pixel wide or high: searched, nothing found.
    for (auto [w, h] : {std::pair{1, 240}, std::pair{320, 1}, std::pair{1, 1}}) {
        Canvas thin(w, h, 0);
        Scan r = scan(pack(thin, 8).image);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.symbols.empty());
    }
    // An empty search leaves an empty list that Free releases.
    EXPECT_EQ(l.read(&d.image, &rect, &result), 1);
    // Success hands out memory even with a count of 0, so a caller that released only when count
    // is above 0 would leak it.
    EXPECT_NE(result.items, nullptr);
    EXPECT_EQ(result.count, 0u);
    l.release(&result);
    EXPECT_EQ(result.items, nullptr);
    EXPECT_EQ(result.count, 0u);
}

TEST(ImageDecode, SearchOutOfMemoryIsAFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not live within an address-space limit";
#else
    // In a child whose address space leaves room for the grey picture (2 bytes a pixel) but not for
    // the search's work planes (3 bytes a pixel): 768, not an empty list.
    Library& l = lib();
    // The library is loaded here, before the child sets its limit, so that a failed load is not
    // mistaken for the result under test.
    ASSERT_NE(l.read, nullptr);
    // The body runs in the child process of EXPECT_EXIT, so the address-space limit ends with it
    // and does not reach the other tests. Exit code 0 means the read gave 768, 1 any other status,
    // and 2 that the limit could not be set up.
    auto child = [&] {
        // The canvas and its packed copy are built before the process size is read, so they are
        // already counted and do not use up the room added below.
        Canvas c(3000, 3000);
        Dib d = pack(c, 8);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // The first field of statm is the process size in pages. The 24 MiB added is 25.2 million
        // bytes: for 9 million pixels the grey picture takes 18 million and fits, while the work
        // planes need another 27 million and do not.
        const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (24u << 20);
        const rlimit limit{room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        GlyphRect rect{0, 0, 0, 0};
        GlyphResult result;
        l.init(&result);
        const int status = l.read(&d.image, &rect, &result);
        l.release(&result);
        std::_Exit(status == 768 ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
#endif
}

TEST(ImageDecode, LowContrastAndNoisyFramesEndPromptly) {
    Symbol s = member_symbol(2);
    for (auto [darkLevel, lightLevel] : {std::pair{120, 130}, std::pair{100, 112}, std::pair{40, 200}}) {
        // The background has the symbol's own light level, so no edge appears where the symbol's
        // area meets the canvas.
        Canvas c(320, 240, static_cast<uint8_t>(lightLevel));
        Placement p;
        p.module = 4;
        p.darkLevel = static_cast<uint8_t>(darkLevel);
        p.lightLevel = static_cast<uint8_t>(lightLevel);
        draw(c, s, p);
        Scan r = scan(pack(c, 8).image);
        EXPECT_EQ(r.status, 1);
        // The first two pairs differ by just 10 and 12 levels, and finding nothing is acceptable
        // there. With 40 against 200 the symbol must be read.
        if (lightLevel - darkLevel >= 100) {
            ASSERT_EQ(r.symbols.size(), 1u);
        }
    }
}

TEST(ImageDecode, LimitMessageIsLoggedWithoutBlocking) {
    // 201 finder-like squares in one row: the partner limit is reached; the default box only logs.
    const int n = 201, pitch = 20;
    // Each square is 14 pixels wide with a gap of 6, so the row takes 201 * 20 = 4020 pixels and
    // the last square ends inside the width of 4040.
    Canvas c(n * pitch + 20, 40);
    for (int i = 0; i < n; ++i)
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 14; ++x) {
                // Two pixels make one module of a 7 by 7 finder pattern: modules 0 and 6 form the
                // dark ring, 2 to 4 the dark core, and the light ring between them is left as
                // background.
                const int mx = x / 2, my = y / 2;
                if (mx == 0 || my == 0 || mx == 6 || my == 6 || (mx >= 2 && mx <= 4 && my >= 2 && my <= 4))
                    c.at(10 + i * pitch + x, 13 + y) = 0;
            }
    // Capturing has to start before the scan, since the message is written to stderr while the
    // search runs.
    testing::internal::CaptureStderr();
    Scan r = scan(pack(c, 8).image);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.symbols.empty());
    // The search is for the literal text, so its spelling here has to stay the same as in the
    // library's message.
    EXPECT_NE(log.find("too many similar squre"), std::string::npos) << log;
}

TEST(ImageDecode, EveryMaskPatternInPictures) {
    for (int mask = 0; mask < 8; ++mask) {
        Symbol s = member_symbol(3, QR_ECLEVEL_L);
        // Sets each of the eight masks in turn, so that none depends on being the one the encoder
        // happens to choose.
        remask(s, mask);
        Canvas c(320, 240);
        Placement p;
        p.module = 3;
        // The angle grows with the mask, from 0 to 56 degrees, and the depth alternates below:
        // even masks are packed at 8 bits and odd ones at 24.
        p.angle = 8.0 * mask;
        draw(c, s, p);
        Scan r = scan(pack(c, mask % 2 ? 24 : 8).image);
        ASSERT_EQ(r.symbols.size(), 1u) << "mask " << mask;
        EXPECT_EQ(r.symbols[0].text, member_text(3));
    }
}
