// PrintUrl end to end: the built plug-in in the page host, the real headless browser on pages
// the test serves on 127.0.0.1, and a CUPS server of the test's own whose IPP printers keep
// what they receive: a receipt printer at 203 dpi ("receipt") and the default at 600 dpi.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "qvtest/cups_server.hpp"
#include "qvtest/http_server.hpp"
#include "qvtest/png_probe.hpp"
#include "qvtest/proc.hpp"

using pagehost::Host;
using pagehost::Value;
using plugintest::ProgramFolder;
using namespace std::chrono_literals;

namespace {

// A body of 200 x 300 CSS pixels: 200 dots wide on the printer.
const char* kReceipt =
    "<!DOCTYPE html><html><head><meta charset=utf-8><style>body{width:200px;font:14px sans-serif}"
    "#t{height:300px;background:#000;color:#fff}</style></head><body><div id=t>小票 No. 1</div></body></html>";

class PrintUrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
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
        ASSERT_TRUE(cups->ok()) << cups->error();
        ::setenv("TMPDIR", folder.root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder.root + "/cache").c_str(), 1);
        web.add("/receipt", {200, "text/html; charset=utf-8", kReceipt, false});
        web.add("/stall", {200, "text/html", "<html><body>still coming", true});
        std::string err;
        ASSERT_TRUE(host.load(folder.module(), &err)) << err;
        ASSERT_TRUE(host.embed("application/x-qelvantoplugin"));
    }
    void TearDown() override { host.unload(); }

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

TEST_F(PrintUrlTest, APageThatNeverFinishesEndsItsJobAndItsBrowser) {
    config("");
    const size_t jobs = cups->jobs().size();
    print(web.url("/stall"));
    // The browser asks for the page and is then left waiting for ever.
    for (int i = 0; i < 3000 && web.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(web.requests().empty());
    EXPECT_GT(browsers(), 0);
    for (int i = 0; i < 6000 && browsers() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(browsers(), 0);
    EXPECT_EQ(cups->jobs().size(), jobs);
}

}  // namespace
