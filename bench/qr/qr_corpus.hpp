// A fixed corpus of rendered pictures and a digest of everything the decoder reports on them
// (status, count, points, texts), so that a change to the decoder can show that no result moved.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "glyphread.h"
#include "qvtest/qr_fixture.hpp"

namespace qrcorpus {

using namespace qrtest;

// Boxes, bars and frames of many sizes and greys on a 320 x 240 picture, drawn from rng.
inline void clutter(Canvas& c, std::mt19937& rng, int boxes) {
    for (int i = 0; i < boxes; ++i) {
        // Boxes are 3 to 42 wide and 3 to 32 high, and the start is limited by the size, so none
        // crosses the edge. The values come from the raw generator, whose sequence the C++
        // standard fixes.
        const int w = 3 + static_cast<int>(rng() % 40), h = 3 + static_cast<int>(rng() % 30);
        const int x0 = static_cast<int>(rng() % (320 - w)), y0 = static_cast<int>(rng() % (240 - h));
        const uint8_t g = static_cast<uint8_t>(rng() % 200);
        const bool hollow = rng() % 2;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (!hollow || x < x0 + 2 || y < y0 + 2 || x >= x0 + w - 2 || y >= y0 + h - 2) c.at(x, y) = g;
    }
}

// bpp and bottomUp take effect only when digest packs the canvas. With texts empty, any symbol
// reported counts as wrong.
struct Picture {
    std::string group, name;
    Canvas canvas{320, 240};
    int bpp = 8;
    bool bottomUp = true;
    std::vector<std::string> texts;  // what the picture holds
};

inline void add_noise(Canvas& c, unsigned seed, int amplitude) {
    std::mt19937 rng(seed);
    // How this distribution maps the generator's output is left to the standard library, so
    // digests compare only between builds that use the same one.
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    for (auto& v : c.grey) v = static_cast<uint8_t>(std::clamp(v + d(rng), 0, 255));
}

// Versions 1 to 4 have a fixed text and ignore k. Larger ones get a text that grows with the
// version: version 7 with k = 30 is "card 30:" and 77 times the letter e, 85 bytes.
inline std::string corpus_text(int version, int k) {
    static const char* base[] = {"VIP-000123", "shop.example/m/00012345", "member:8823 0042 1177 | level gold",
                                 "member card 6222 0200 1234 5678; points 1200; name WANG"};
    if (version <= 4) return base[version - 1];
    return "card " + std::to_string(k) + ":" + std::string(static_cast<size_t>(version * 11), 'a' + k % 26);
}

inline Symbol corpus_symbol(int version, int k) {
    return encode_bytes(corpus_text(version, k), version, QR_ECLEVEL_M);
}

// Upright, rotated, mirrored, flipped, noisy, low-contrast, warped, large, every depth, two symbols, and
// pictures with nothing to find. Deterministic: the same pictures on every run.
inline std::vector<Picture> make_corpus() {
    std::vector<Picture> out;
    unsigned seed = 1;
    // Draws one symbol on a ground of its own light level, notes the text it holds and appends the
    // picture.
    auto one = [&](const char* group, int version, Placement p, int noise, int w = 320, int h = 240, int bpp = 8,
                   bool bottomUp = true) {
        Picture pic;
        pic.group = group;
        char name[96];
        // The name leaves out the grey levels, so the contrast pictures repeat names and are told
        // apart by their order.
        std::snprintf(name, sizeof name, "v%d m%.1f a%.0f%s w%.1f n%d %dbpp%s", version, p.module, p.angle,
                      p.mirror ? " mirror" : "", p.warp, noise, bpp, bottomUp ? "" : " top-down");
        pic.name = name;
        pic.canvas = Canvas(w, h, p.lightLevel);
        pic.bpp = bpp;
        pic.bottomUp = bottomUp;
        // k is the picture's place in the corpus and goes into the longer texts. Inserting a
        // picture early therefore changes later symbols, and with them the digest.
        const int k = static_cast<int>(out.size());
        draw(pic.canvas, corpus_symbol(version, k), p);
        pic.texts.push_back(corpus_text(version, k));
        // Only noisy pictures use up a seed; the empty ones at the end carry on from the same
        // counter.
        if (noise) add_noise(pic.canvas, seed++, noise);
        out.push_back(std::move(pic));
    };
    for (int v : {1, 2, 3, 4, 7, 10})
        for (double m : {2.0, 2.5, 3.0, 4.0, 5.0, 6.0}) {
            Placement p;
            p.module = m;
            // 4v + 17 modules a side, 8 more for the margins, and 20 pixels to spare. Version 10
            // at 6 pixels gives 65 * 6 + 20 = 410, so the canvas grows to 410 x 410; version 1 at
            // 2 needs 78 and keeps 320 x 240.
            const int side = static_cast<int>((4 * v + 17 + 8) * m) + 20;
            one("upright", v, p, 0, std::max(320, side), std::max(240, side));
        }
    for (double a : {3.0, 5.0, 10.0, 15.0, 22.0, 30.0, 37.0, 45.0, 60.0, 90.0, 135.0, 180.0, 200.0, 270.0, -20.0, -41.0})
        for (int v : {1, 2, 3, 4, 7})
            for (double m : {2.0, 2.5, 3.0, 4.0}) {
                Placement p;
                p.module = m;
                p.angle = a;
                // Version 7 at 4 pixels is 180 a side and about 255 across its diagonal, too tall
                // for 240 rows when turned by 45 degrees.
                one("rotated", v, p, 0, v == 7 ? 360 : 320, v == 7 ? 300 : 240);
            }
    for (double a : {0.0, 8.0, 15.0, 40.0, 50.0, 90.0, 180.0, -30.0})
        for (int v : {1, 2, 3, 4})
            for (double m : {3.0, 4.0}) {
                Placement p;
                p.module = m;
                p.angle = a;
                p.mirror = true;
                one("mirrored", v, p, 0);
            }
    for (double a : {0.0, 10.0, 33.0})
        for (int v : {1, 2, 3, 4}) {
            Placement p;
            p.module = 3;
            p.angle = a;
            // The canvas is drawn as usual and only the packed row order changes, so the decoder
            // meets the symbol upside down.
            one("flipped", v, p, 0, 320, 240, 8, false);
        }
    for (int amp : {6, 15, 30, 45})
        for (int v : {1, 2, 3, 4})
            for (double a : {0.0, 12.0, 90.0}) {
                Placement p;
                p.module = 3;
                p.angle = a;
                // With these levels the strongest noise, 45, still leaves dark at most 80 and
                // light at least 170.
                p.darkLevel = 35;
                p.lightLevel = 215;
                one("noisy", v, p, amp);
            }
    // The closest pair, 120 and 140, keeps 12 levels between dark and light after noise of 4.
    for (auto [d, l] : {std::pair{100, 160}, std::pair{60, 110}, std::pair{150, 200}, std::pair{120, 140}})
        for (int v : {1, 3}) {
            Placement p;
            p.module = 4;
            p.darkLevel = static_cast<uint8_t>(d);
            p.lightLevel = static_cast<uint8_t>(l);
            one("contrast", v, p, 4);
        }
    for (double warp : {0.5, 1.0, 1.5})
        for (int v : {4, 7, 10}) {
            Placement p;
            p.module = 3;
            p.warp = warp;
            one("warped", v, p, 0, 360, 360);
        }
    for (double warp : {0.0, 1.0})  // large symbols of small modules, whose finder outlines differ by a pixel
        for (int v : {15, 25})
            for (double m : {2.5, 3.0}) {
                Placement p;
                p.module = m;
                p.warp = warp;
                // Only version 25 at 3 pixels outgrows 360: (117 + 10) * 3 = 381.
                const int side = std::max(360, static_cast<int>((4 * v + 17 + 10) * m));
                one("large", v, p, 0, side, side);
            }
    for (int bpp : {1, 4, 24})
        for (int v : {1, 2, 4}) {
            Placement p;
            p.module = 3;
            p.angle = bpp == 1 ? 0 : 17;
            // A width of 321 makes rows end inside a byte at 1 and 4 bits a pixel, which tests the
            // unpacking of the last pixel.
            one("depths", v, p, 0, 321, 239, bpp);
        }
    for (int k = 0; k < 6; ++k) {
        Picture pic;
        pic.group = "two";
        pic.canvas = Canvas(420, 240);
        Placement a, b;
        a.module = b.module = 3 + k % 2;
        a.cx = 100;
        a.cy = 110 + k;
        b.cx = 300;
        b.cy = 130 - k;
        a.angle = 7.0 * k;
        b.angle = 20 - 9.0 * k;
        b.mirror = k % 3 == 2;
        // The two versions are always 2 apart (k = 0 gives 1 and 3, k = 5 gives 2 and 4), so the
        // texts differ and each read can be told from the other.
        const int va = 1 + k % 4, vb = 1 + (k + 2) % 4;
        draw(pic.canvas, corpus_symbol(va, 2 * k), a);
        draw(pic.canvas, corpus_symbol(vb, 2 * k + 1), b);
        pic.texts = {corpus_text(va, 2 * k), corpus_text(vb, 2 * k + 1)};
        out.push_back(std::move(pic));
    }
    for (int k = 0; k < 8; ++k) {  // nothing to find: noise, boxes and frames
        Picture pic;
        pic.group = "empty";
        std::mt19937 rng(100 + k);
        // Grows from a blank canvas at k = 0 to 280 boxes with noise of 28 at k = 7.
        clutter(pic.canvas, rng, 40 * k);
        add_noise(pic.canvas, seed++, 4 * k);
        out.push_back(std::move(pic));
    }
    return out;
}

struct Digest {
    uint64_t hash = 1469598103934665603ull;
    int pictures = 0, symbols = 0, expected = 0, found = 0, wrong = 0;
    // Folds in byte by byte, and the multiplication wraps at 64 bits, so the order of the bytes
    // counts as well as their values.
    void add(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    }
    // Widens to 8 bytes whatever the field's type, and hashes them in the machine's own byte
    // order.
    void add_int(int64_t v) { add(&v, sizeof v); }
};

using Reader = std::function<int32_t(const GlyphImage*, GlyphRect*, GlyphResult*)>;
using Releaser = std::function<void(GlyphResult*)>;

// Decodes every picture and folds each reported field into the digest; counts the texts read
// against what each picture holds. each() also gets the picture's own digest.
inline Digest digest(const std::vector<Picture>& corpus, const Reader& read, const Releaser& release,
                     const std::function<void(const Picture&, int found, int wrong, uint64_t hash)>& each = nullptr) {
    Digest d;
    for (const Picture& pic : corpus) {
        Dib dib = pack(pic.canvas, pic.bpp, false, pic.bottomUp);
        GlyphRect rect{0, 0, 0, 0};
        // Starts empty, so a reader that returns without filling it in leaves no symbols to walk.
        GlyphResult result{nullptr, 0};
        const int32_t status = read(&dib.image, &rect, &result);
        Digest one;
        one.add_int(status);
        one.add_int(result.count);
        int found = 0, wrong = 0;
        for (uint32_t i = 0; i < result.count; ++i) {
            const GlyphSymbol& s = result.items[i];
            for (int32_t v : {s.x1, s.y1, s.x2, s.y2, s.x3, s.y3, s.x4, s.y4}) one.add_int(v);
            // The length goes in before the bytes, so "ab" then "c" can't fold to the same input
            // as "a" then "bc".
            one.add_int(s.length);
            one.add(s.data, s.length);
            const std::string text(reinterpret_cast<const char*>(s.data), s.length);
            bool known = false;
            // A symbol reported twice counts twice as found, so found can exceed expected.
            for (const std::string& t : pic.texts) known |= t == text;
            found += known;
            wrong += !known;
        }
        // The total takes in each picture's finished hash, so a changed result shows both in that
        // picture's own hash and in the total.
        d.add_int(static_cast<int64_t>(one.hash));
        d.pictures += 1;
        d.symbols += static_cast<int>(result.count);
        d.expected += static_cast<int>(pic.texts.size());
        d.found += found;
        d.wrong += wrong;
        if (each) each(pic, found, wrong, one.hash);
        // Comes last because the symbols' data pointers lead into the result.
        release(&result);
    }
    return d;
}

}  // namespace qrcorpus
