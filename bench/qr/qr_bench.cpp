// glyphread against zxing-cpp on the same 320x240 8-bit frames: median and worst time per frame.
//
//   qr_bench            prints the side-by-side tables, then runs the Google Benchmark cases
//   qr_bench --table    the tables only: the frames, then the tilt bands
//   qr_bench --tilt     the tilt bands only: symbols held at a tilt, what each decoder reads
//   qr_bench --camera   the scanning loop's own work: a YUY2 camera frame's luma copied and decoded
//                       as the plug-in does (rows in the camera's order), frames with and without a
//                       symbol, side by side with zxing-cpp on the same pictures
//   qr_bench --corpus   glyphread's results on a fixed corpus of pictures, folded into one digest
//                       (with --list, first one line a picture: what was read, to compare two builds)
//   --only TEXT         keeps the frames (and camera frames) whose name contains TEXT
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "glyphread.h"
#include "plugin/frame_luma.hpp"
#include "qr_corpus.hpp"
#include "qvtest/qr_fixture.hpp"
#include "qvtest/qr_tilt.hpp"

using namespace qrtest;

namespace {

// One test picture in the two forms the decoders take. Both come from the same pixels, so dib has
// to be packed again whenever picture changes.
struct Frame {
    std::string name;
    std::string text;  // empty: no symbol
    Canvas picture{320, 240};  // as seen, rows top-down (zxing's input)
    Dib dib;                   // bottom-up 8-bit with a grey palette (glyphread's input)
};

// Adds a whole number from -amplitude to +amplitude to each pixel and clamps the sum, so light
// pixels near 255 don't wrap round to black. The same seed gives the same noise on every run of a
// build.
void noise(Canvas& c, unsigned seed, int amplitude) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    for (auto& v : c.grey) v = static_cast<uint8_t>(std::clamp(v + d(rng), 0, 255));
}

void clutter(Canvas& c, unsigned seed) {
    std::mt19937 rng(seed);
    qrcorpus::clutter(c, rng, 60);
}

// Builds the still frames in three layers: ground and clutter, then the symbol, then noise over
// everything. The order matters: clutter drawn later would cover the symbol, and noise added
// earlier would leave the symbol's own pixels clean.
std::vector<Frame> make_frames() {
    // For rows with a symbol, version also picks the text, so it must stay between 1 and 4. Rows
    // without one use 0 and leave the frame's text empty, which the tables take to mean that
    // nothing is there to read.
    struct FrameCase {
        const char* name;
        int version;
        double module, angle;
        bool mirror, clutterFirst, symbol;
        double cx, cy;
    } cases[] = {
        {"v1 upright", 1, 4, 0, false, false, true, -1, -1},
        {"v2 upright", 2, 4, 0, false, false, true, -1, -1},
        {"v3 upright", 3, 3, 0, false, false, true, -1, -1},
        {"v4 upright", 4, 3, 0, false, false, true, -1, -1},
        {"v2 rotated 30", 2, 3, 30, false, false, true, -1, -1},
        {"v3 rotated 90", 3, 3, 90, false, false, true, -1, -1},
        {"v4 rotated 200", 4, 2.5, 200, false, false, true, -1, -1},
        {"v1 mirrored", 1, 4, 0, true, false, true, -1, -1},
        {"v3 mirrored 15", 3, 3, 15, true, false, true, -1, -1},
        {"no symbol", 0, 0, 0, false, false, false, -1, -1},
        {"cluttered, v2", 2, 3, 10, false, true, true, 200, 120},
        {"cluttered, none", 0, 0, 0, false, true, false, -1, -1},
    };
    const char* texts[5] = {"", "VIP-000123", "shop.example/m/00012345", "member:8823 0042 1177 | level gold",
                            "member card 6222 0200 1234 5678; points 1200; name WANG"};
    std::vector<Frame> frames;
    unsigned seed = 7;
    for (const FrameCase& s : cases) {
        Frame f;
        f.name = s.name;
        // The same grey as lightLevel below, so the symbol's light margin runs into the ground
        // without an edge.
        for (auto& v : f.picture.grey) v = 215;
        if (s.clutterFirst) clutter(f.picture, seed);
        if (s.symbol) {
            f.text = texts[s.version];
            Placement p;
            p.module = s.module;
            p.angle = s.angle;
            p.mirror = s.mirror;
            p.darkLevel = 35;
            p.lightLevel = 215;
            p.cx = s.cx;
            p.cy = s.cy;
            draw(f.picture, encode_bytes(f.text, s.version, QR_ECLEVEL_M), p);
        }
        // The seed moves on once per frame, with or without a symbol, so inserting a case changes
        // the noise of the cases after it. Packing comes after the noise, which gives both
        // decoders the same pixels.
        noise(f.picture, seed++, 6);
        f.dib = pack(f.picture, 8);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Decodes once and tells whether one of the reported texts equals the frame's text exactly. Other
// texts reported beside it don't make it false, which is why the tilt table counts wrong reads
// separately. Init and Free are inside, so a timed run includes them.
bool run_glyphread(Frame& f) {
    // The image holds raw pointers. Setting them from this frame's own buffers at each call keeps
    // them right however the frame was moved or copied on its way here.
    f.dib.image.bits = f.dib.bits.data();
    f.dib.image.palette = f.dib.palette.data();
    GlyphRect rect{0, 0, 0, 0};
    GlyphResult result;
    GlyphreadInit(&result);
    Glyphread(&f.dib.image, &rect, &result);
    bool found = false;
    for (uint32_t i = 0; i < result.count; ++i)
        found |= std::string(reinterpret_cast<char*>(result.items[i].data), result.items[i].length) == f.text;
    // The compared bytes belong to the result, so it is released only after the loop.
    GlyphreadFree(&result);
    return found;
}

const ZXing::DecodeHints& hints() {
    // Built on the first call and then reused; measure makes that call in its warm-up, so the
    // setup stays out of the table's times.
    static ZXing::DecodeHints h = [] {
        ZXing::DecodeHints d;
        d.setFormats(ZXing::BarcodeFormat::QRCode);
        d.setTryHarder(true);
        d.setTryRotate(true);
        return d;
    }();
    return h;
}

bool run_zxing(Frame& f) {
    ZXing::ImageView view(f.picture.grey.data(), f.picture.width, f.picture.height, ZXing::ImageFormat::Lum);
    bool found = false;
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints())) {
        const std::wstring& t = r.text();
        // Narrows the wide characters one by one, which loses nothing as long as the test texts
        // are plain ASCII.
        found |= std::string(t.begin(), t.end()) == f.text;
    }
    return found;
}

struct Times {
    double median = 0, worst = 0;
    bool found = false;
};

// Times one decoder on one frame. Five untimed runs come first to warm caches and one-time setup,
// and found is the answer of the last of them. Each later run is timed alone, so that a worst case
// can be given beside the median. runs must be at least 1, or there is no last element to take.
template <class T, class F>
Times measure(T& f, F run, int runs) {
    Times t;
    for (int i = 0; i < 5; ++i) t.found = run(f);
    std::vector<double> us;
    us.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run(f));
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(us.begin(), us.end());
    // For an even count this is the upper of the two middle values: with 300 runs, index 150, the
    // 151st smallest.
    t.median = us[us.size() / 2];
    t.worst = us.back();
    return t;
}

// The ratio is glyphread's median over zxing's, so below 1 means glyphread was faster: 200us
// against 800us prints 0.25. frames must not be empty, because the summary line takes the middle
// of both lists.
void print_table(std::vector<Frame>& frames, int runs) {
    std::printf("%-18s %10s %10s %5s | %10s %10s %5s | %7s\n", "frame (320x240)", "glyph med", "glyph max", "read",
                "zxing med", "zxing max", "read", "ratio");
    std::vector<double> gAll, zAll;
    double gWorst = 0;
    for (Frame& f : frames) {
        const Times g = measure(f, run_glyphread, runs), z = measure(f, run_zxing, runs);
        gAll.push_back(g.median);
        zAll.push_back(z.median);
        gWorst = std::max(gWorst, g.worst);
        // A frame without a symbol shows a dash for both decoders, since found has no meaning
        // there.
        const char* want = f.text.empty() ? "-" : nullptr;
        std::printf("%-18s %8.0fus %8.0fus %5s | %8.0fus %8.0fus %5s | %7.2f\n", f.name.c_str(), g.median, g.worst,
                    want ? want : (g.found ? "yes" : "NO"), z.median, z.worst, want ? want : (z.found ? "yes" : "NO"),
                    g.median / z.median);
    }
    // Takes its list by value, so sorting doesn't disturb the caller's order.
    auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The last ratio divides the two overall medians; it isn't the median of the ratios printed
    // above it.
    std::printf("median of the frame medians: glyphread %.0fus, zxing %.0fus, ratio %.2f; worst glyphread frame %.0fus\n",
                med(gAll), med(zAll), med(gAll) / med(zAll), gWorst);
}

// Per band: how many frames each decoder reads (and glyphread in the camera's row order, which it
// reads as a mirror image; zxing-cpp reads no mirror image), anything read wrongly, and the median
// time per frame.
void print_tilt_table(int perBand, int runs) {
    std::printf("%-9s | %-28s | %-16s | %-20s\n", "tilt", "glyphread read  wrong    med", "camera rows read",
                "zxing read      med");
    // Each band has its own fixed seed, counted up from 22, so the tilted frames repeat from run
    // to run.
    unsigned seed = 22;
    for (const TiltBand& band : kTiltBands) {
        int gRead = 0, gWrong = 0, cRead = 0, zRead = 0;
        std::vector<double> gUs, zUs;
        for (TiltFrame& t : tilt_band(band.lo, band.hi, perBand, seed++)) {
            Frame f;
            f.name = band.name;
            f.text = t.text;
            f.picture = t.picture;
            f.dib = pack(f.picture, 8);
            const Times g = measure(f, run_glyphread, runs), z = measure(f, run_zxing, runs);
            gRead += g.found;
            zRead += z.found;
            gUs.push_back(g.median);
            zUs.push_back(z.median);
            GlyphRect rect{0, 0, 0, 0};
            GlyphResult result;
            GlyphreadInit(&result);
            // A second, untimed decode that looks at each reported text: run_glyphread says only
            // whether the right one was among them. It relies on the image pointers that measure's
            // runs have just set. One frame can add more than one wrong read.
            Glyphread(&f.dib.image, &rect, &result);
            for (uint32_t i = 0; i < result.count; ++i)
                gWrong += std::string(reinterpret_cast<char*>(result.items[i].data), result.items[i].length) != f.text;
            GlyphreadFree(&result);
            // The same picture packed with its rows top-down. Glyphread still takes them as
            // bottom-up, so it sees the symbol flipped, as with a camera frame. This pass counts
            // reads only and isn't timed.
            f.dib = pack(f.picture, 8, false, /*bottomUp=*/false);
            cRead += run_glyphread(f);
        }
        auto med = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%-9s | %6d/%-3d %5d %8.0fus | %10d/%-3d | %6d/%-3d %8.0fus\n", band.name, gRead, perBand, gWrong,
                    med(gUs), cRead, perBand, zRead, perBand, med(zUs));
    }
}

// The camera loop's frames: what the scene holds, as the camera's YUY2 frame (the plug-in's
// input) and as the grey picture seen (zxing-cpp's input).
struct CameraFrame {
    std::string name, text;
    Canvas picture{320, 240};
    std::vector<uint8_t> yuy2;
};

// Builds each scene in grey, then derives the YUY2 frame from it, so both decoders get the same
// luma. The shared seed is used up in the order of the add calls; a new noisy scene in the middle
// changes the scenes after it.
std::vector<CameraFrame> make_camera_frames() {
    std::vector<CameraFrame> out;
    auto textured = [](Canvas& c, unsigned seed) {
        // Replaces the plain ground with smooth waves between 50 and 170, which fits a byte
        // without clamping, then puts boxes over them.
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) c.at(x, y) = static_cast<uint8_t>(110 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05));
        clutter(c, seed);
    };
    auto gaussian = [](Canvas& c, unsigned seed, double sigma) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> d(0, sigma);
        // Gaussian noise has no upper bound, so the sum is rounded and clamped before it is
        // narrowed to a byte.
        for (auto& v : c.grey) v = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v + d(rng))), 0, 255));
    };
    // Runs paint at once, before returning, so the lambdas below may hold loop variables and the
    // seed by reference.
    auto add = [&](std::string name, std::string text, const std::function<void(Canvas&)>& paint) {
        CameraFrame f;
        f.name = std::move(name);
        f.text = std::move(text);
        for (auto& v : f.picture.grey) v = 180;
        paint(f.picture);
        // YUY2 takes two bytes a pixel, luma first: pixel 5 has its luma at byte 10 and a colour
        // byte at 11. The rows stay top-down, as in the picture.
        f.yuy2.resize(f.picture.grey.size() * 2);
        for (size_t i = 0; i < f.picture.grey.size(); ++i) {
            f.yuy2[2 * i] = f.picture.grey[i];
            f.yuy2[2 * i + 1] = static_cast<uint8_t>(i % 2 ? 120 : 136);  // some colour, never read
        }
        out.push_back(std::move(f));
    };
    unsigned seed = 31;
    add("flat", "", [](Canvas&) {});
    add("textured", "", [&](Canvas& c) { textured(c, seed++); });
    for (double sigma : {3.0, 8.0, 20.0}) {
        char n[48];
        std::snprintf(n, sizeof n, "gauss s%.0f", sigma);
        add(n, "", [&](Canvas& c) { gaussian(c, seed++, sigma); });
        std::snprintf(n, sizeof n, "textured gauss s%.0f", sigma);
        add(n, "", [&](Canvas& c) { textured(c, seed++); gaussian(c, seed++, sigma); });
    }
    for (int amp : {2, 6, 12}) {
        char n[48];
        std::snprintf(n, sizeof n, "uniform +-%d", amp);
        add(n, "", [&](Canvas& c) { noise(c, seed++, amp); });
    }
    const std::string text = "member:8823 0042 1177 | level gold";
    auto symbol = [&](bool mirror, double angle) {
        // The returned painter copies mirror, angle and text, because the two parameters are gone
        // by the time it is called.
        return [=](Canvas& c) {
            Placement p;
            p.module = 3;
            p.angle = angle;
            p.mirror = mirror;
            p.darkLevel = 35;
            p.lightLevel = 215;
            draw(c, encode_bytes(text, 3, QR_ECLEVEL_M), p);
        };
    };
    add("v3 upright", text, symbol(false, 0));
    add("v3 mirrored", text, symbol(true, 0));
    add("v3 upright 20", text, symbol(false, 20));
    add("v3 mirrored 20", text, symbol(true, 20));
    // The symbol is drawn first, so the noise falls on its modules as well as on the ground.
    add("v3 gauss s8", text, [&](Canvas& c) { symbol(false, 10)(c); gaussian(c, seed++, 8); });
    add("v3 uniform +-12", text, [&](Canvas& c) { symbol(false, 10)(c); noise(c, seed++, 12); });
    return out;
}

// The plug-in's frame steps: the luma into its 8-bit picture with a grey palette, then a decode.
struct CameraDecoder {
    std::vector<uint8_t> bits = std::vector<uint8_t>(320 * 240);
    std::vector<GlyphPaletteEntry> palette = std::vector<GlyphPaletteEntry>(256);
    GlyphImage image{};
    CameraDecoder() {
        // Entry i is grey level i, so a luma byte can serve as the palette index unchanged.
        for (int i = 0; i < 256; ++i) palette[i] = GlyphPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        image = GlyphImage{320, 240, bits.data(), palette.data(), 8};
    }
    bool run(const CameraFrame& f) {
        // Copies 76,800 luma bytes out of 153,600 and leaves the rows in the camera's order. An
        // upright symbol therefore reaches glyphread as a mirror image, and one drawn mirrored
        // reaches it the right way round.
        qelvanto::copy_luma(f.yuy2.data(), bits.data(), bits.size());
        GlyphRect rect{0, 0, 0, 0};
        GlyphResult result;
        GlyphreadInit(&result);
        Glyphread(&image, &rect, &result);
        bool found = false;
        for (uint32_t i = 0; i < result.count; ++i)
            found |= std::string(reinterpret_cast<char*>(result.items[i].data), result.items[i].length) == f.text;
        GlyphreadFree(&result);
        return found;
    }
};

void print_camera_table(int runs, const std::string& only) {
    std::printf("%-20s %10s %10s %5s | %10s %5s | %7s\n", "camera frame", "loop med", "loop max", "read", "zxing med",
                "read", "ratio");
    CameraDecoder dec;
    // The scenes are all built before the name filter is applied, so a scene kept by --only has
    // the same pixels as in a full run.
    for (CameraFrame& cf : make_camera_frames()) {
        // An empty filter is found at position 0 of any name and so keeps them all.
        if (cf.name.find(only) == std::string::npos) continue;
        // Only the picture and text are filled in, as run_zxing doesn't use the dib.
        Frame zf;
        zf.text = cf.text;
        zf.picture = cf.picture;
        const Times g = measure(cf, [&](CameraFrame& f) { return dec.run(f); }, runs);
        const Times z = measure(zf, run_zxing, runs);
        const char* want = cf.text.empty() ? "-" : nullptr;
        std::printf("%-20s %8.0fus %8.0fus %5s | %8.0fus %5s | %7.2f\n", cf.name.c_str(), g.median, g.worst,
                    want ? want : (g.found ? "yes" : "NO"), z.median, want ? want : (z.found ? "yes" : "NO"),
                    g.median / z.median);
    }
}

// Hands the decoder's calls to the digest as callbacks and sums the results by group as they come
// in. The digest covers the reported results and no timing, so two decoder builds can be compared
// by one line.
int print_corpus(bool list) {
    const std::vector<qrcorpus::Picture> corpus = qrcorpus::make_corpus();
    std::vector<std::pair<std::string, std::pair<int, int>>> groups;
    const qrcorpus::Digest d = qrcorpus::digest(
        corpus,
        [](const GlyphImage* image, GlyphRect* rect, GlyphResult* result) {
            GlyphreadInit(result);
            return Glyphread(image, rect, result);
        },
        [](GlyphResult* result) { GlyphreadFree(result); },
        [&](const qrcorpus::Picture& p, int found, int wrong, uint64_t hash) {
            if (list)
                std::printf("%s %s: read %d wrong %d results %016llx\n", p.group.c_str(), p.name.c_str(), found, wrong,
                            static_cast<unsigned long long>(hash));
            // A new entry starts whenever the group name changes, so the pictures of one group
            // must stand next to each other in the corpus. The pair holds symbols read and symbols
            // present.
            if (groups.empty() || groups.back().first != p.group) groups.push_back({p.group, {0, 0}});
            groups.back().second.first += found;
            groups.back().second.second += static_cast<int>(p.texts.size());
        });
    for (const auto& [group, n] : groups) std::printf("%-10s %4d/%d\n", group.c_str(), n.first, n.second);
    std::printf("%d pictures, %d symbols reported, %d of %d read, %d wrong; digest %016llx\n", d.pictures, d.symbols,
                d.found, d.expected, d.wrong, static_cast<unsigned long long>(d.hash));
    return 0;
}

}  // namespace

// The modes are tested in the order corpus, camera, tilt, table, and the first one given decides
// what runs. The still frames are made before the arguments are read, so --only can drop some
// without changing the rest.
int main(int argc, char** argv) {
    std::vector<Frame> frames = make_frames();
    bool tableOnly = false, tiltOnly = false, corpus = false, list = false, camera = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        tableOnly |= std::strcmp(argv[i], "--table") == 0;
        tiltOnly |= std::strcmp(argv[i], "--tilt") == 0;
        corpus |= std::strcmp(argv[i], "--corpus") == 0;
        camera |= std::strcmp(argv[i], "--camera") == 0;
        list |= std::strcmp(argv[i], "--list") == 0;
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[i + 1];
            frames.erase(std::remove_if(frames.begin(), frames.end(),
                                        [&](const Frame& f) { return f.name.find(only) == std::string::npos; }),
                         frames.end());
        }
    }
    if (corpus) return print_corpus(list);
    if (camera) {
        print_camera_table(200, only);
        return 0;
    }
    if (tiltOnly) {
        print_tilt_table(40, 30);
        return 0;
    }
    // print_table needs at least one frame. The modes above don't use this list, so a name that
    // fits only camera frames works together with --camera.
    if (frames.empty()) return 1;
    print_table(frames, 300);
    std::printf("\n");
    print_tilt_table(40, 30);
    std::printf("\n");
    print_camera_table(200, only);
    if (tableOnly) return 0;
    // The benchmarks keep references into frames, so the vector must not change from here until
    // they have run.
    for (Frame& f : frames) {
        benchmark::RegisterBenchmark(("glyphread/" + f.name).c_str(), [&f](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(run_glyphread(f));
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("zxing/" + f.name).c_str(), [&f](benchmark::State& s) {
            for (auto _ : s) benchmark::DoNotOptimize(run_zxing(f));
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
