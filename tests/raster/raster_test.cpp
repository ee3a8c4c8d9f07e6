// The raster layer: GDI's rectangle edges, the scaled copy with its colour key and clipping,
// BMP files (the header checked byte by byte) and PNG files with their resolution.
#include <gtest/gtest.h>

#include <cstring>

#include "qv/raster.hpp"

using namespace qv::raster;

namespace {

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

}  // namespace

TEST(Rectangle, RightAndBottomEdgesAreExclusiveAndOffCanvasPartsLeftOut) {
    Canvas c(6, 5, Rgb{9, 9, 9});
    rectangle(c, -1, 0, 8, 5, kBlack, kWhite);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(c.at(x, 0), kBlack) << x;  // top edge
        EXPECT_EQ(c.at(x, 4), kBlack) << x;  // bottom edge is row bottom - 1
        for (int y = 1; y < 4; ++y) EXPECT_EQ(c.at(x, y), kWhite) << x << "," << y;  // side edges off canvas
    }
    Canvas d(4, 4, kWhite);
    rectangle(d, 1, 1, 3, 3, kBlack, kWhite);  // 2x2: outline only
    EXPECT_EQ(d.at(1, 1), kBlack);
    EXPECT_EQ(d.at(2, 2), kBlack);
    EXPECT_EQ(d.at(3, 3), kWhite);
    rectangle(d, 0, 0, 0, 4, Rgb{1, 2, 3}, Rgb{1, 2, 3});  // empty: nothing
    EXPECT_EQ(d.at(0, 0), kWhite);
}

TEST(TransparentCopy, ScalesByNearestNeighbourSkipsTheKeyAndClips) {
    const Rgb key = from_colorref(0xCC0020);
    EXPECT_EQ(key, (Rgb{0x20, 0x00, 0xCC}));
    Canvas src(2, 2);
    src.set(0, 0, Rgb{10, 0, 0});
    src.set(1, 0, key);
    src.set(0, 1, Rgb{0, 20, 0});
    src.set(1, 1, Rgb{0, 0, 30});

    Canvas dst(4, 4, kWhite);
    transparent_copy(dst, 0, 0, 4, 4, src, 0, 0, 2, 2, key);
    EXPECT_EQ(dst.at(0, 0), (Rgb{10, 0, 0}));
    EXPECT_EQ(dst.at(1, 1), (Rgb{10, 0, 0}));
    EXPECT_EQ(dst.at(2, 0), kWhite);  // the key colour is skipped
    EXPECT_EQ(dst.at(3, 1), kWhite);
    EXPECT_EQ(dst.at(0, 3), (Rgb{0, 20, 0}));
    EXPECT_EQ(dst.at(3, 3), (Rgb{0, 0, 30}));

    // A source rectangle larger than the source: what lies beyond it stays as it was.
    Canvas big(4, 4, kWhite);
    transparent_copy(big, 0, 0, 4, 4, src, 0, 0, 4, 4, key);
    EXPECT_EQ(big.at(0, 0), (Rgb{10, 0, 0}));
    EXPECT_EQ(big.at(1, 1), (Rgb{0, 0, 30}));
    EXPECT_EQ(big.at(2, 2), kWhite);
    EXPECT_EQ(big.at(3, 0), kWhite);
    // A destination far larger than the canvas is visited only where it lies on it.
    Canvas tall(2, 3, kWhite);
    transparent_copy(tall, 0, 0, 2, 1LL << 30, src, 0, 0, 2, 2, key);
    EXPECT_EQ(tall.at(0, 2), (Rgb{10, 0, 0}));
    transparent_copy(tall, 0, 0, 0, 3, src, 0, 0, 2, 2, key);  // zero width: nothing, no division
}

TEST(Bmp, WritesBottomUpPaddedRowsAndReadsThemBack) {
    for (int w : {1, 2, 3, 4, 5, 302}) {
        Canvas c(w, 3, kWhite);
        c.set(0, 0, Rgb{1, 2, 3});
        c.set(w - 1, 2, Rgb{4, 5, 6});
        const std::string b = bmp_encode(c);
        const size_t row = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
        ASSERT_EQ(b.size(), 54 + row * 3) << w;
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(le32(b, 2), b.size());
        EXPECT_EQ(le32(b, 10), 54u);
        EXPECT_EQ(le32(b, 18), static_cast<uint32_t>(w));
        EXPECT_EQ(le32(b, 22), 3u);
        EXPECT_EQ(le32(b, 38), 3780u);
        // Top row last in the file, blue first.
        EXPECT_EQ(static_cast<uint8_t>(b[54 + row * 2]), 3);
        EXPECT_EQ(static_cast<uint8_t>(b[54 + row * 2 + 2]), 1);
        auto back = bmp_decode(b);
        ASSERT_TRUE(back) << w;
        EXPECT_EQ(back->bytes(), c.bytes()) << w;
    }
    Canvas c(3, 2, kWhite);
    std::string b = bmp_encode(c);
    EXPECT_FALSE(bmp_decode(b.substr(0, b.size() - 1)));  // short of its pixels
    std::string lying = b;
    lying[22] = 100;  // claims more rows than it holds
    EXPECT_FALSE(bmp_decode(lying));
    std::string deep = b;
    deep[28] = 32;
    EXPECT_FALSE(bmp_decode(deep));
}

TEST(Png, RoundTripWithItsResolution) {
    Canvas c(7, 5, kWhite);
    c.set(3, 2, Rgb{200, 100, 50});
    for (int dpi : {0, 203, 600}) {
        auto png = png_encode(c, dpi);
        ASSERT_TRUE(png);
        int got = -1;
        auto back = png_decode(*png, &got);
        ASSERT_TRUE(back) << dpi;
        EXPECT_EQ(back->width(), 7);
        EXPECT_EQ(back->height(), 5);
        EXPECT_EQ(back->bytes(), c.bytes());
        EXPECT_EQ(got, dpi);
    }
    EXPECT_FALSE(png_decode("not a png"));
    auto png = png_encode(c);
    EXPECT_FALSE(png_decode(png->substr(0, png->size() / 2)));
}
