// The page renderer on the real browser: pages served on loopback are laid out in an 800x600
// window at one CSS pixel per picture pixel; failed loads, error statuses, pages that never
// finish and a stop each end the load, and no browser process outlives its page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "qv/fs.hpp"
#include "qv/headless_page.hpp"
#include "qvtest/http_server.hpp"
#include "qvtest/proc.hpp"
#include "qvtest/temp_dir.hpp"
#include "qvtest/wait.hpp"

using qv::page::HeadlessPage;
using qv::page::Load;
using qv::raster::Rgb;
using namespace std::chrono_literals;

namespace {

const char* kReceipt =
    "<!DOCTYPE html><html><head><style>body{margin:0;width:200px;font:12px sans-serif}"
    "#top{height:300px;background:#000}#tail{height:1200px;background:#00f}</style></head>"
    "<body><div id=top></div><div id=tail></div></body></html>";

// A load that should end well: a bound far above what it takes on a loaded machine.
constexpr auto kLoadBound = 120s;

// Processes of the group that the browser led, zombies apart.
int live_in_group(pid_t group) {
    return qvtest::count_processes([&](const std::string& dir) {
        const std::string stat = qvtest::read_proc(dir + "/stat");
        char state = 0;
        int ppid = 0, pgrp = 0;
        return std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
               pgrp == group && state != 'Z';
    });
}

using qvtest::eventually;

class HeadlessPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.add("/receipt", {200, "text/html; charset=utf-8", kReceipt, false});
        server.add("/dialog", {200, "text/html", "<!DOCTYPE html><body style='margin:0'><script>alert('x');"
                                                 "window.answer = confirm('y')</script>"
                                                 "<div style='height:40px'></div></body>", false});
        server.add("/missing-page", {404, "text/html", "<body>gone</body>", false});
        server.add("/stall", {200, "text/html", "<html><body>still coming", true});
    }
    std::unique_ptr<HeadlessPage> open() {
        std::string error;
        auto p = HeadlessPage::open({}, {}, &error);
        EXPECT_TRUE(p) << error;
        return p;
    }
    qvtest::HttpServer server;
};

TEST_F(HeadlessPageTest, RendersAServedPageAtOnePixelPerCssPixel) {
    auto page = open();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->navigate(server.url("/receipt"), kLoadBound, {}), Load::complete);
    auto v = page->evaluate("[document.body.scrollHeight, innerWidth, innerHeight]");
    ASSERT_TRUE(v && v->is_array());
    EXPECT_EQ((*v)[0], 1500);
    EXPECT_EQ((*v)[1], 800);
    EXPECT_EQ((*v)[2], 600);
    EXPECT_FALSE(page->evaluate("no_such_thing()"));

    // The top of the page, and a picture taller than the window.
    auto top = page->capture(0, 0, 302, 350);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->width(), 302);
    EXPECT_EQ(top->height(), 350);
    EXPECT_EQ(top->at(10, 10), (Rgb{0, 0, 0}));
    EXPECT_EQ(top->at(10, 320), (Rgb{0, 0, 255}));
    EXPECT_EQ(top->at(250, 10), (Rgb{255, 255, 255}));  // beyond the 200-pixel body
    auto whole = page->capture(0, 0, 200, 1500);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->height(), 1500);
    EXPECT_EQ(whole->at(100, 1499), (Rgb{0, 0, 255}));
    EXPECT_GE(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "/receipt");
}

TEST_F(HeadlessPageTest, ScriptDialogsAreDismissedUnseen) {
    auto page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigate(server.url("/dialog"), kLoadBound, {}), Load::complete);
    auto h = page->evaluate("[document.body.scrollHeight, window.answer]");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, nlohmann::json::parse("[40, false]"));
}

TEST_F(HeadlessPageTest, AClosedPortOrAnErrorStatusFailsTheLoad) {
    auto page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigate("http://127.0.0.1:" + std::to_string(qvtest::closed_port()) + "/r", kLoadBound, {}), Load::failed);
    EXPECT_EQ(page->navigate(server.url("/missing-page"), kLoadBound, {}), Load::failed);
    EXPECT_EQ(page->navigate(server.url("/receipt"), kLoadBound, {}), Load::complete);
}

TEST_F(HeadlessPageTest, APageThatNeverFinishesTimesOutAndNoBrowserProcessRemains) {
    auto page = open();
    ASSERT_TRUE(page);
    const pid_t group = page->pid();
    EXPECT_GT(live_in_group(group), 0);
    EXPECT_EQ(page->navigate(server.url("/stall"), 2s, {}), Load::timed_out);
    page.reset();
    // The group was killed; its last processes take their time to end, longer on a loaded
    // machine.
    EXPECT_TRUE(eventually([&] { return live_in_group(group) == 0; }, 60s)) << live_in_group(group);
}

TEST_F(HeadlessPageTest, ATemporaryFolderTooLongForTheBrowsersSocketStillRendersAndLeavesNothing) {
    // The browser keeps a local socket below its temporary folder; a socket's path has at most
    // 107 bytes.
    qvtest::TempDir tmp("qv-longtmp");
    std::string longer = tmp.path();
    while (longer.size() < 100) longer += "/" + std::string(std::min<size_t>(100 - longer.size(), 40), 'd');
    ASSERT_TRUE(qv::make_dirs(longer));
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was ? was : "";
    ::setenv("TMPDIR", longer.c_str(), 1);
    {
        auto page = open();
        if (was)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->navigate(server.url("/receipt"), kLoadBound, {}), Load::complete);
        auto top = page->capture(0, 0, 20, 20);
        ASSERT_TRUE(top);
        EXPECT_EQ(top->at(10, 10), (Rgb{0, 0, 0}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(longer));  // the profile went with the page
}

TEST_F(HeadlessPageTest, AStopEndsTheLoadAtOnce) {
    auto page = open();
    ASSERT_TRUE(page);
    std::stop_source stop;
    std::thread stopper([&] {
        // Once the browser has asked for the page, the job is stopped.
        eventually([&] { return !server.requests().empty(); }, kLoadBound);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(page->navigate(server.url("/stall"), 600s, stop.get_token()), Load::stopped);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300s);  // well inside the limit given
}

TEST(HeadlessPageStart, AMissingBrowserIsReported) {
    qv::page::Options o;
    o.program = "/nonexistent/chromium";
    std::string error;
    EXPECT_FALSE(HeadlessPage::open(o, {}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
