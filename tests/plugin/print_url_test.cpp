// PrintUrl end to end: the built plug-in in the page host, the real headless browser on pages
// the test serves on 127.0.0.1, and a CUPS server of the test's own whose IPP printers keep
// what they receive: a receipt printer at 203 dpi ("receipt") and the default at 600 dpi.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "fixture.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "pagehost/pagehost.hpp"
#include "qvtest/cups_server.hpp"
#include "qvtest/http_server.hpp"
#include "qvtest/png_probe.hpp"
#include "qvtest/proc.hpp"
#include "qvtest/wait.hpp"

using pagehost::Host;
using pagehost::Value;
using plugintest::ProgramFolder;
using namespace std::chrono_literals;

namespace {

using qvtest::eventually;

// Far above what a printing step takes on a loaded machine (the browser alone may take up to
// 30 s to start there).
constexpr auto kBound = 180s;

// A body of 200 x 300 CSS pixels: 200 dots wide on the printer.
const char* kReceipt =
    "<!DOCTYPE html><html><head><meta charset=utf-8><style>body{width:200px;font:14px sans-serif}"
    "#t{height:300px;background:#000;color:#fff}</style></head><body><div id=t>小票 No. 1</div></body></html>";

class PrintUrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A page that never finishes ends after a minute of the plug-in's clock: run faster
        // when the build has not said how fast (read at the plug-in's load).
        ::setenv("QV_TIME_SCALE", "20", 0);
        ::unsetenv("LPDEST");
        ::unsetenv("PRINTER");
        cups = new qvtest::CupsServer({{"receipt", qvtest::CupsServer::receipt_ppd(203), false}, {"office", "", true}});
        ::setenv("CUPS_SERVER", cups->socket().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete cups;
        cups = nullptr;
    }
    void SetUp() override {
        if (const char* t = ::getenv("TMPDIR")) tmpdir_ = t;
        ASSERT_TRUE(cups->ok()) << cups->error();
        ::setenv("TMPDIR", folder.root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder.root + "/cache").c_str(), 1);
        // The card printer that CT_ReWrite.so beside the plug-in plays, a card in its slot.
        ::setenv("QV_DEVICE_SIM", (folder.root + "/devices").c_str(), 1);
        qv::make_dirs(folder.root + "/devices/visualcard");
        std::ofstream(folder.root + "/devices/visualcard/device", std::ios::binary) << "78600273\n";
        std::ofstream(folder.root + "/devices/visualcard/card", std::ios::binary) << "";
        web.add("/receipt", {200, "text/html; charset=utf-8", kReceipt, false});
        web.add("/stall", {200, "text/html", "<html><body>still coming", true});
        std::string err;
        ASSERT_TRUE(host.load(folder.module(), &err)) << err;
        ASSERT_TRUE(host.embed("application/x-qelvantoplugin"));
    }
    void TearDown() override {
        host.unload();
        // The temporary folders (this test's own, and the suite's server) are removed only
        // from inside the temporary folder they were made in.
        if (tmpdir_) {
            ::setenv("TMPDIR", tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    std::optional<std::string> tmpdir_;

    void config(const std::string& keys) { std::ofstream(folder.dir + "/Config.ini") << "[Parameter]\n" << keys; }
    void print(const std::string& url) {
        Value out;
        std::string ex;
        ASSERT_TRUE(host.call("PrintUrl", {Value::str(url)}, &out, &ex)) << ex;
    }
    std::vector<qvtest::CupsServer::JobInfo> jobs_since(size_t before) {
        auto all = cups->jobs();
        return std::vector<qvtest::CupsServer::JobInfo>(all.begin() + static_cast<long>(std::min(before, all.size())),
                                                        all.end());
    }
    // Browser processes of this test: their profiles lie in its temporary folder.
    int browsers() {
        const std::string mark = "--user-data-dir=" + folder.root;
        return qvtest::count_processes([&](const std::string& dir) {
            return qvtest::read_proc(dir + "/cmdline").find(mark) != std::string::npos;
        });
    }

    static qvtest::CupsServer* cups;
    ProgramFolder folder;
    qvtest::HttpServer web;
    Host host;
};
qvtest::CupsServer* PrintUrlTest::cups = nullptr;

TEST_F(PrintUrlTest, CopiesGoToTheNamedPrinterOneDotPerPixel) {
    config("PrinterName=receipt\nPrintCount=2\nPrintInterval=1\nPagemarginLeft=4\nPagemarginRight=6\n"
           "PagemarginTop=3\nPagemarginBottom=7\n");
    const size_t docs = cups->documents("receipt").size(), jobs = cups->jobs().size();
    print(web.url("/receipt"));
    ASSERT_TRUE(cups->wait_documents("receipt", docs + 2));
    const auto got = cups->documents("receipt");
    for (size_t i = docs; i < got.size(); ++i) {
        const auto png = qvtest::probe_png(got[i]);
        EXPECT_TRUE(png.png) << got[i];
        EXPECT_EQ(png.width, 4u + 200u + 6u) << got[i];   // the body with its side margins
        EXPECT_EQ(png.height, 3u + 300u + 7u) << got[i];
        EXPECT_NEAR(png.dpi, 203, 0.5) << got[i];
    }
    const auto mine = jobs_since(jobs);
    ASSERT_EQ(mine.size(), 2u);
    for (const auto& j : mine) {
        EXPECT_EQ(j.printer, "receipt");
        EXPECT_EQ(j.name, "小票单据");
        EXPECT_EQ(j.copies, 1);
    }
    EXPECT_EQ(web.requests()[0], "/receipt");
}

TEST_F(PrintUrlTest, AnUnknownPrinterIsTheDefaultAndOnlyWebAddressesPrint) {
    config("PrinterName=nosuch\n");
    const size_t docs = cups->documents("office").size(), jobs = cups->jobs().size();
    print("file:///etc/passwd");
    print("javascript:window.print()");
    print(web.url("/receipt"));
    ASSERT_TRUE(cups->wait_documents("office", docs + 1));
    const auto png = qvtest::probe_png(cups->documents("office").back());
    EXPECT_EQ(png.width, 200u);
    EXPECT_NEAR(png.dpi, 600, 0.5);
    host.unload();  // every job of the page has ended
    const auto mine = jobs_since(jobs);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].printer, "office");
}

// Files in a folder, "." entries apart.
size_t entries(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

TEST_F(PrintUrlTest, TheTopOfTheReceiptGoesOnACardAsATwoLevelPicture) {
    config("EnablePrintVisualCard=1\nEnablePrinter=0\n");
    const size_t jobs = cups->jobs().size();
    print(web.url("/receipt"));
    const std::string printed = folder.root + "/devices/visualcard/printed/001.bmp";
    eventually([&] { return qv::file_exists(printed); }, kBound);
    const std::string bmp = qv::read_file(printed).value_or("");
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + i])) << (8 * i);
        return v;
    };
    ASSERT_EQ(bmp.size(), 1078u + 304u * 456u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(10), 1078u);
    EXPECT_EQ(le32(18), 302u);
    EXPECT_EQ(le32(22), 456u);
    EXPECT_EQ(le32(26) >> 16, 8u);
    size_t black = 0, other = 0;
    for (size_t row = 0; row < 456; ++row)
        for (size_t x = 0; x < 302; ++x) {
            const uint8_t v = static_cast<uint8_t>(bmp[1078 + row * 304 + x]);
            black += v == 0;
            other += v != 0 && v != 255;
        }
    EXPECT_EQ(other, 0u);
    EXPECT_GT(black, 302u * 300u);  // the receipt's dark band, scaled 1.51 times
    EXPECT_EQ(static_cast<uint8_t>(bmp[1078 + (455 - 100) * 304 + 290]), 0);  // inside the band
    // The job's card file goes once the card printer is done with it.
    EXPECT_TRUE(eventually([&] { return entries(folder.root + "/cache/qelvanto") == 0; }, kBound));
    EXPECT_EQ(cups->jobs().size(), jobs);  // the receipt printer is off
}

TEST_F(PrintUrlTest, APageThatNeverFinishesEndsItsJobAndItsBrowser) {
    config("");
    const size_t jobs = cups->jobs().size();
    print(web.url("/stall"));
    // The browser asks for the page and is then left waiting for ever.
    ASSERT_TRUE(eventually([&] { return !web.requests().empty(); }, kBound));
    EXPECT_GT(browsers(), 0);
    // The page's minute on the plug-in's clock (at least 5 s), and a bound far above it.
    const auto limit = std::max<std::chrono::nanoseconds>(qv::clock().real(60s), 5s);
    EXPECT_TRUE(eventually([&] { return browsers() == 0; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(limit) + kBound));
    EXPECT_EQ(cups->jobs().size(), jobs);
}

}  // namespace
