// The print job of PrintUrl with stand-ins for the browser, the spooler, the card printer and
// the pause; the two-level card picture and the card's composition from a fixed render.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "plugin/page_print.hpp"
#include "qv/fs.hpp"
#include "qvtest/temp_dir.hpp"

// The plug-in's code is linked in without its build option.
namespace qelvanto {
const char* browser_program() { return "/bin/false"; }
}  // namespace qelvanto

using namespace qelvanto;
using qv::raster::Canvas;
using qv::raster::Rgb;

namespace {

// ---------------------------------------------------------------- stand-ins

struct Record {
    std::mutex m;
    std::vector<std::string> loaded, steps;
    std::vector<std::pair<std::string, int>> jobs;  // printer, receipt width
    std::vector<std::string> titles;
    std::vector<long long> pauses;
    std::vector<std::string> cards;          // paths handed to the card printer
    std::vector<std::string> card_bytes;     // their content when handed over
    void step(const std::string& s) {
        std::lock_guard<std::mutex> lk(m);
        steps.push_back(s);
    }
};

struct PageScript {
    bool loads = true;
    std::optional<int> scroll = 100;
    bool margins_taken = true;
    Rgb colour{10, 20, 30};  // what the page shows
};

class FakePage final : public ReceiptPage {
public:
    FakePage(Record& r, PageScript s) : r_(r), s_(s) {}
    std::optional<int> scroll_height() override {
        r_.step("scroll");
        return s_.scroll;
    }
    bool set_body_margin(std::string_view side, int px) override {
        r_.step(std::string(side) + "=" + std::to_string(px));
        return s_.margins_taken;
    }
    std::optional<Canvas> render(int w, int h) override {
        r_.step("render " + std::to_string(w) + "x" + std::to_string(h));
        return Canvas(w, h, s_.colour);
    }
    std::optional<Canvas> render_body() override {
        r_.step("body");
        return Canvas(200, 80, s_.colour);
    }

private:
    Record& r_;
    PageScript s_;
};

class FakeLoader final : public PageLoader {
public:
    FakeLoader(Record& r, std::map<std::string, PageScript> pages) : r_(r), pages_(std::move(pages)) {}
    std::unique_ptr<ReceiptPage> load(const std::string& url, std::stop_token) override {
        {
            std::lock_guard<std::mutex> lk(r_.m);
            r_.loaded.push_back(url);
        }
        if (gate) gate();
        auto it = pages_.find(url);
        if (it == pages_.end() || !it->second.loads) return nullptr;
        return std::make_unique<FakePage>(r_, it->second);
    }
    std::function<void()> gate;  // runs inside every load

private:
    Record& r_;
    std::map<std::string, PageScript> pages_;
};

class RecordingSpooler final : public ReceiptSpooler {
public:
    RecordingSpooler(Record& r, std::vector<std::string> printers, std::string fallback)
        : r_(r), printers_(std::move(printers)), default_(std::move(fallback)) {}
    std::optional<qv::print::Printer> open(const std::string& name) override {
        for (const auto& p : printers_)
            if (p == name) return qv::print::Printer{p, 203, 203};
        if (default_.empty()) return std::nullopt;
        return qv::print::Printer{default_, 600, 600};
    }
    bool print(const qv::print::Printer& p, const Canvas& page, const std::string& title) override {
        std::lock_guard<std::mutex> lk(r_.m);
        r_.jobs.emplace_back(p.name, page.width());
        r_.titles.push_back(title);
        return true;
    }

private:
    Record& r_;
    std::vector<std::string> printers_;
    std::string default_;
};

struct Job {
    qvtest::TempDir dir{"qv-pageprint"};
    Record rec;
    std::unique_ptr<FakeLoader> loader;
    std::unique_ptr<RecordingSpooler> spooler;
    PagePrintParts parts;
    bool card_printer = true;

    explicit Job(const std::string& ini, std::map<std::string, PageScript> pages = {{"http://shop/r", {}}},
                 std::vector<std::string> printers = {"receipt"}, std::string fallback = "office") {
        std::ofstream(dir / "Config.ini") << "[Parameter]\n" << ini;
        loader = std::make_unique<FakeLoader>(rec, std::move(pages));
        spooler = std::make_unique<RecordingSpooler>(rec, std::move(printers), std::move(fallback));
        parts.loader = loader.get();
        parts.spooler = spooler.get();
        parts.config_path = dir / "Config.ini";
        parts.card_folder = dir / "cache/qelvanto";
        parts.card = [this](const std::string& path, std::function<void(bool)> done) {
            if (!card_printer) return false;
            {
                std::lock_guard<std::mutex> lk(rec.m);
                rec.cards.push_back(path);
                rec.card_bytes.push_back(qv::read_file(path).value_or(""));
            }
            done(true);
            return true;
        };
        parts.pause = [this](qv::Ms ms, std::stop_token) {
            std::lock_guard<std::mutex> lk(rec.m);
            rec.pauses.push_back(ms.count());
            return true;
        };
    }
    void run(const std::string& url = "http://shop/r") { run_page_print(url, parts, std::stop_token{}); }
};

// ---------------------------------------------------------------- the job's steps

struct FlowRow {
    const char* name;
    const char* ini;
    std::vector<std::string> printers;  // known by name
    const char* fallback;               // the default printer ("" none)
    std::vector<std::pair<std::string, int>> jobs;
    std::vector<long long> pauses;
    size_t cards;
};

TEST(PagePrintFlow, SettingsDecideTheCopiesThePrinterAndTheCard) {
    const std::vector<std::string> receipt{"receipt"};
    const FlowRow rows[] = {
        {"defaults", "", receipt, "office", {{"office", 200}}, {3000}, 0},
        {"named printer, copies and interval", "PrinterName=receipt\nPrintCount=3\nPrintInterval=1\n", receipt,
         "office", {{"receipt", 200}, {"receipt", 200}, {"receipt", 200}}, {1000, 1000, 1000}, 0},
        {"unknown printer: the default", "PrinterName=nosuch\n", receipt, "office", {{"office", 200}}, {3000}, 0},
        {"no copies: the card only", "PrintCount=0\nEnablePrintVisualCard=1\n", receipt, "office", {}, {}, 1},
        {"receipt printer off", "EnablePrinter=0\nEnablePrintVisualCard=1\n", receipt, "office", {}, {}, 1},
        {"no printer at all: the card still", "EnablePrintVisualCard=1\n", {}, "", {}, {}, 1},
        {"card and receipt", "EnablePrintVisualCard=1\nPrintInterval=0\n", receipt, "office", {{"office", 200}}, {0}, 1},
        {"bill width 0: no card", "EnablePrintVisualCard=1\nBillWidth=0\n", receipt, "office", {{"office", 200}}, {3000}, 0},
        {"card width below 1", "EnablePrintVisualCard=1\nVisualCardWidth=-5\n", receipt, "office", {{"office", 200}}, {3000}, 0},
        {"card height above the bound", "EnablePrintVisualCard=1\nVisualCardHeight=10001\n", receipt, "office",
         {{"office", 200}}, {3000}, 0},
        {"bill width not a number", "EnablePrintVisualCard=1\nBillWidth=wide\n", receipt, "office", {{"office", 200}},
         {3000}, 0},
    };
    for (const FlowRow& r : rows) {
        Job j(r.ini, {{"http://shop/r", {}}}, r.printers, r.fallback);
        j.run();
        EXPECT_EQ(j.rec.jobs, r.jobs) << r.name;
        EXPECT_EQ(j.rec.pauses, r.pauses) << r.name;
        EXPECT_EQ(j.rec.cards.size(), r.cards) << r.name;
        for (const auto& t : j.rec.titles) EXPECT_EQ(t, "小票单据") << r.name;
        for (const auto& c : j.rec.cards) EXPECT_FALSE(qv::file_exists(c)) << r.name << ": left behind " << c;
    }
}

TEST(PagePrintFlow, StepsRunInOrderWithTheMarginsLeftTopRightBottom) {
    Job j("PagemarginLeft=4\nPagemarginTop=7\nPagemarginRight=2\nPagemarginBottom=9\nEnablePrintVisualCard=1\n"
          "BillWidth=250\nVisualCardHeight=120\n");
    j.run();
    const std::vector<std::string> want{"scroll",          "marginLeft=4", "marginTop=7", "marginRight=2",
                                        "marginBottom=9",  "render 250x120", "body"};
    EXPECT_EQ(j.rec.steps, want);
}

TEST(PagePrintFlow, AFailedLoadOrDomStepPrintsNothing) {
    struct Row {
        const char* name;
        PageScript page;
        std::vector<std::string> steps;
    } rows[] = {
        {"navigation error", {false}, {}},
        {"no body", {true, std::nullopt}, {"scroll"}},
        {"margins refused", {true, 100, false}, {"scroll", "marginLeft=0"}},
    };
    for (const Row& r : rows) {
        Job j("EnablePrintVisualCard=1\n", {{"http://shop/r", r.page}});
        j.run();
        EXPECT_EQ(j.rec.steps, r.steps) << r.name;
        EXPECT_TRUE(j.rec.jobs.empty()) << r.name;
        EXPECT_TRUE(j.rec.cards.empty()) << r.name;
        EXPECT_TRUE(j.rec.pauses.empty()) << r.name;
    }
}

TEST(PagePrintFlow, OnlyWebAddressesAreLoaded) {
    const std::pair<const char*, bool> rows[] = {
        {"http://shop/r", true},      {"HTTPS://shop/r", true},         {"http:shop", true},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false},  {"data:text/html,x", false},
        {"--renderer-cmd-prefix=x", false}, {" http://shop/r", false},  {"about:blank", false},
        {"", false},                  {"ftp://shop/r", false},
    };
    for (const auto& [url, ok] : rows) {
        EXPECT_EQ(admitted_url(url), ok) << url;
        Job j("", {{url, {}}});
        j.run(url);
        EXPECT_EQ(j.rec.loaded.size(), ok ? 1u : 0u) << url;
        EXPECT_EQ(j.rec.jobs.size(), ok ? 1u : 0u) << url;
    }
}

TEST(PagePrintFlow, ACardPrinterThatCannotStartLeavesNoFile) {
    Job j("EnablePrintVisualCard=1\n");
    j.card_printer = false;
    j.run();
    EXPECT_TRUE(j.rec.cards.empty());
    size_t left = 0;
    if (DIR* d = ::opendir((j.dir / "cache/qelvanto").c_str())) {
        while (dirent* e = ::readdir(d)) left += e->d_name[0] != '.';
        ::closedir(d);
    }
    EXPECT_EQ(left, 0u);
}

TEST(PagePrintFlow, TwoJobsAtOnceKeepTheirOwnPagesAndCardFiles) {
    Job j("EnablePrintVisualCard=1\nPrintInterval=0\n",
          {{"http://shop/a", {true, 100, true, Rgb{0, 0, 0}}}, {"http://shop/b", {true, 100, true, Rgb{255, 255, 255}}}});
    // Both jobs are inside their loads at the same time before either goes on.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    j.loader->gate = [&] {
        std::unique_lock<std::mutex> lk(m);
        ++inside;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return inside == 2; });
    };
    std::thread a([&] { j.run("http://shop/a"); });
    std::thread b([&] { j.run("http://shop/b"); });
    a.join();
    b.join();
    ASSERT_EQ(j.rec.cards.size(), 2u);
    EXPECT_NE(j.rec.cards[0], j.rec.cards[1]);
    std::vector<std::string> loaded = j.rec.loaded;
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"http://shop/a", "http://shop/b"}));
    // Each card holds its own page: one black below its top row, one white.
    std::vector<int> middles;
    for (const std::string& bytes : j.rec.card_bytes) {
        ASSERT_EQ(bytes.size(), 1078u + 304u * 456u);
        middles.push_back(static_cast<uint8_t>(bytes[1078 + 304 * 300 + 10]));
    }
    std::sort(middles.begin(), middles.end());
    EXPECT_EQ(middles, (std::vector<int>{0, 255}));
    EXPECT_EQ(j.rec.jobs.size(), 2u);
}

// ---------------------------------------------------------------- the card's composition

TEST(CardImage, WhiteWithBlackFirstAndLastRowsAndTheScaledCopy) {
    const Rgb key = kCardColourKey;
    ASSERT_EQ(key, (Rgb{0x20, 0x00, 0xCC}));
    // A render of 200 x 101: its first row is the colour key, then red, with a key pixel.
    Canvas render(200, 101, Rgb{200, 0, 0});
    for (int x = 0; x < 200; ++x) render.set(x, 0, key);
    render.set(100, 50, key);
    const Canvas card = compose_card(render, 302, 456, 200, 51);
    ASSERT_EQ(card.width(), 302);
    ASSERT_EQ(card.height(), 456);
    // Rows 0..151: 302 * 101 / 200 = 152.51, cut to 152 in integer arithmetic.
    EXPECT_EQ(card.at(5, 0), qv::raster::kBlack);  // the key row left the black line
    EXPECT_EQ(card.at(5, 1), qv::raster::kWhite);  // row 1 samples source row 0 too: skipped
    EXPECT_EQ(card.at(5, 2), (Rgb{200, 0, 0}));
    EXPECT_EQ(card.at(301, 151), (Rgb{200, 0, 0}));
    EXPECT_EQ(card.at(301, 152), qv::raster::kWhite);
    EXPECT_EQ(card.at(151, 76), qv::raster::kWhite);  // samples the key pixel at (100, 50): skipped
    EXPECT_EQ(card.at(151, 75), (Rgb{200, 0, 0}));
    EXPECT_EQ(card.at(5, 455), qv::raster::kBlack);
    EXPECT_EQ(card.at(5, 454), qv::raster::kWhite);
}

TEST(CardImage, ACopyBeyondTheRenderedAreaStaysWhite) {
    // The copy asks for 200 x 650 of a render that is only 150 x 60.
    Canvas render(150, 60, Rgb{0, 90, 0});
    const Canvas card = compose_card(render, 302, 456, 200, 600);
    const int inside_x = 150 * 302 / 200 - 1, inside_y = 60 * 981 / 650 - 1;  // 981 = 302 * 650 / 200
    EXPECT_EQ(card.at(inside_x, inside_y), (Rgb{0, 90, 0}));
    EXPECT_EQ(card.at(inside_x + 2, 10), qv::raster::kWhite);
    EXPECT_EQ(card.at(10, inside_y + 2), qv::raster::kWhite);
    EXPECT_EQ(card.at(10, 455), qv::raster::kBlack);
}

// ---------------------------------------------------------------- two-level conversion

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

std::string write(const qvtest::TempDir& d, const std::string& name, const std::string& bytes) {
    std::ofstream(d / name, std::ios::binary) << bytes;
    return d / name;
}

TEST(TwoLevel, GreyThresholdWithTheDoubleFormula) {
    // (blue, green, red) and the pixel the conversion must give.
    struct Row {
        uint8_t b, g, r;
        int out;
    } rows[] = {
        {220, 220, 220, 255}, {219, 219, 219, 0}, {255, 255, 255, 255}, {0, 0, 0, 0},
        // 0.114*247 + 0.587*228 + 0.299*194 is 220 exactly, but 219.99999999999997 in double.
        {247, 228, 194, 0},
        // Pure grey 223 comes out at 222.99999999999997: still white; 57 at 56.99999999999999.
        {223, 223, 223, 255}, {57, 57, 57, 0},
        {0, 255, 255, 255},   // 0.587*255 + 0.299*255 = 225.93
        {255, 255, 0, 0},     // 0.114*255 + 0.587*255 = 178.755
        {255, 0, 255, 0},
    };
    qvtest::TempDir d("qv-twolevel");
    Canvas c(static_cast<int>(std::size(rows)), 1);
    for (size_t i = 0; i < std::size(rows); ++i) c.set(static_cast<int>(i), 0, Rgb{rows[i].r, rows[i].g, rows[i].b});
    const std::string path = write(d, "card.bmp", qv::raster::bmp_encode(c));
    ASSERT_EQ(convert_two_level(path, path), 1);
    const std::string out = qv::read_file(path).value_or("");
    ASSERT_GE(out.size(), 1078u + std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(static_cast<uint8_t>(out[1078 + i]), rows[i].out)
            << int(rows[i].b) << "," << int(rows[i].g) << "," << int(rows[i].r);
}

TEST(TwoLevel, HeaderPaletteAndRowPadding) {
    qvtest::TempDir d("qv-twolevel");
    for (int w : {1, 2, 3, 4, 5, 302}) {
        Canvas c(w, 3, qv::raster::kWhite);
        c.set(0, 0, qv::raster::kBlack);  // top row: the last row in the file
        std::string src = qv::raster::bmp_encode(c, 2835);
        const std::string in = write(d, "in.bmp", src);
        const std::string outp = d / "out.bmp";
        ASSERT_EQ(convert_two_level(in, outp), 1) << w;
        const std::string out = qv::read_file(outp).value_or("");
        const uint32_t row = (static_cast<uint32_t>(w) + 3) / 4 * 4;
        ASSERT_EQ(out.size(), 1078 + row * 3) << w;
        EXPECT_EQ(out.substr(0, 2), "BM");
        EXPECT_EQ(le32(out, 2), out.size());
        EXPECT_EQ(le32(out, 6), 0u);
        EXPECT_EQ(le32(out, 10), 1078u);
        EXPECT_EQ(le32(out, 14), 40u);
        EXPECT_EQ(le32(out, 18), static_cast<uint32_t>(w));
        EXPECT_EQ(le32(out, 22), 3u);
        EXPECT_EQ(le32(out, 26), 1u | (8u << 16));  // planes, bits per pixel
        EXPECT_EQ(le32(out, 30), 0u);
        EXPECT_EQ(le32(out, 34), row * 3);
        EXPECT_EQ(le32(out, 38), 2835u);  // resolution copied
        EXPECT_EQ(le32(out, 42), 2835u);
        EXPECT_EQ(le32(out, 46), 256u);
        EXPECT_EQ(le32(out, 50), 0u);
        EXPECT_EQ(le32(out, 54 + 4 * 7), 0x00070707u);
        EXPECT_EQ(le32(out, 54 + 4 * 255), 0x00FFFFFFu);
        EXPECT_EQ(static_cast<uint8_t>(out[1078 + row * 2]), 0) << w;
        for (uint32_t pad = w; pad < row; ++pad) EXPECT_EQ(out[1078 + pad], 0) << w;
        if (w > 1) {
            EXPECT_EQ(static_cast<uint8_t>(out[1078 + row * 2 + 1]), 255) << w;
        }
    }
}

TEST(TwoLevel, RefusesWhatIsNotAWhole24BitBmpAndChangesNothing) {
    qvtest::TempDir d("qv-twolevel");
    const std::string good = qv::raster::bmp_encode(Canvas(4, 4, qv::raster::kWhite));
    auto with = [&](size_t at, uint32_t v, int bytes) {
        std::string s = good;
        for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    const std::pair<const char*, std::string> rows[] = {
        {"32 bits per pixel", with(28, 32, 2)},
        {"not BM", "XY" + good.substr(2)},
        {"under 55 bytes", good.substr(0, 54)},
        {"more rows than pixels", with(22, 40, 4)},
        {"negative height", with(22, 0xFFFFFFFC, 4)},
        {"zero width", with(18, 0, 4)},
        {"huge width", with(18, 0x7FFFFFFF, 4)},
        {"pixels past the end", with(10, 200, 4)},
        {"short by a byte", good.substr(0, good.size() - 1)},
    };
    for (const auto& [name, bytes] : rows) {
        const std::string p = write(d, "x.bmp", bytes);
        EXPECT_EQ(convert_two_level(p, p), 0) << name;
        EXPECT_EQ(qv::read_file(p).value_or(""), bytes) << name;
    }
    EXPECT_EQ(convert_two_level(d / "missing.bmp", d / "missing.bmp"), 0);
    EXPECT_FALSE(qv::file_exists(d / "missing.bmp"));
}

}  // namespace
