// The print layer against a CUPS server of the test's own, with two IPP printers as queues:
// a receipt printer at 203 dpi and the default printer at 600 dpi. What the printers received
// is read back from the folders they keep their documents in, and the jobs from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qvtest/png_probe.hpp"
#include "qv/print.hpp"
#include "qv/raster.hpp"
#include "qvtest/cups_server.hpp"

namespace {

// One server serves the whole suite. Documents and jobs from earlier tests therefore stay in the
// queues, and a test has to count from what it finds.
class CupsTest : public ::testing::Test {
protected:
    // CUPS lets LPDEST and PRINTER override the server's default printer, so a value left in the
    // developer's shell would change which queue is found.
    static void SetUpTestSuite() {
        ::unsetenv("LPDEST");
        ::unsetenv("PRINTER");
        // The server comes first because CUPS_SERVER needs the path of its socket.
        server = new qvtest::CupsServer({{"receipt", qvtest::CupsServer::receipt_ppd(203), false},
                                         {"office", "", true}});
        ::setenv("CUPS_SERVER", server->socket().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // An ASSERT in SetUp keeps the test body from running, so a server that did not start shows as
    // one clear error.
    void SetUp() override { ASSERT_TRUE(server->ok()) << server->error(); }
    static qvtest::CupsServer* server;
};
qvtest::CupsServer* CupsTest::server = nullptr;

TEST_F(CupsTest, PrinterByNameElseTheDefaultWithItsResolution) {
    struct Row {
        const char* asked;
        const char* found;
        int dpi;
    } rows[] = {{"receipt", "receipt", 203}, {"office", "office", 600}, {"", "office", 600}, {"nosuch", "office", 600}};
    // An empty name and an unknown name both lead to the default queue. The caller must compare
    // the returned name if it needs to know which one it got.
    for (const Row& r : rows) {
        auto p = qv::print::find_printer(r.asked);
        ASSERT_TRUE(p.has_value()) << r.asked;
        EXPECT_EQ(p->name, r.found) << r.asked;
        EXPECT_EQ(p->dpi_x, r.dpi) << r.asked;
        EXPECT_EQ(p->dpi_y, r.dpi) << r.asked;
    }
    auto names = qv::print::printer_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "receipt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "office"), names.end());
}

TEST_F(CupsTest, AFileGoesToTheNamedQueueUnderItsTitle) {
    // Taken before printing, so the wait below is for one document more than were there.
    const auto before = server->documents("receipt").size();
    qv::raster::Canvas c(120, 40, qv::raster::kWhite);
    auto png = qv::raster::png_encode(c, 203);
    ASSERT_TRUE(png);
    qvtest::TempDir tmp("qv-print");
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is printed.
        std::ofstream(tmp / "r.png", std::ios::binary) << *png;
    }
    auto p = qv::print::find_printer("receipt");
    ASSERT_TRUE(p);
    std::string error;
    const int id = qv::print::print_file(*p, tmp / "r.png", {"小票单据", "image/png", {{"ppi", "203"}}}, &error);
    ASSERT_GT(id, 0) << error;
    // Printing goes on after print_file returns; reading the folder at once could miss the
    // document.
    ASSERT_TRUE(server->wait_documents("receipt", before + 1));
    const std::string doc = server->documents("receipt").back();
    const auto info = qvtest::probe_png(doc);
    EXPECT_TRUE(info.png) << doc;
    EXPECT_EQ(info.width, 120u);
    // PNG stores whole pixels per metre: 203 dpi becomes 7992, which reads back as about 202.997.
    EXPECT_NEAR(info.dpi, 203, 0.5);
    // Without this flag, a job missing from the list would pass, since the checks in the loop
    // would not run.
    bool seen = false;
    for (const auto& j : server->jobs())
        if (j.id == id) {
            seen = true;
            EXPECT_EQ(j.name, "小票单据");
            EXPECT_EQ(j.printer, "receipt");
        }
    EXPECT_TRUE(seen);
}

}  // namespace
