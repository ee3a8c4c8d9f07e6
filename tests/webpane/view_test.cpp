// The built webpane.so with its real view process, on a private X server, against pages that
// the web host stand-in serves on loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pagehost/pagehost.hpp"
#include "qvtest/temp_dir.hpp"
#include "webhost_process.hpp"
#include "xvfb.hpp"

namespace {

using pagehost::Value;

// Processes of the page view that this test program started.
int views_alive() {
    int n = 0;
    DIR* d = ::opendir("/proc");
    // -1 rather than 0, so that an unreadable /proc fails the checks for no views instead of
    // passing them.
    if (!d) return -1;
    const std::string me = std::to_string(::getpid());
    while (dirent* e = ::readdir(d)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state, ppid;
        // Entries that are not processes, and processes that ended meanwhile, have no stat file to
        // read and are skipped.
        if (!(stat >> pid >> comm >> state >> ppid)) continue;
        // The kernel puts the name in parentheses. The parent check leaves out views of other test
        // programs running at the same time. A view that ended but was not waited for still has
        // its entry and counts as alive.
        if (comm == "(webpane-view)" && ppid == me) ++n;
    }
    ::closedir(d);
    return n;
}

class View : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "no X server";
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        ASSERT_TRUE(web.up());
        std::string err;
        ASSERT_TRUE(host.load(QV_OUT_DIR "/webpane.so", &err)) << err;
        host.set_mime("application/webpane");
    }
    void TearDown() override {
        // The plug-in has to go first: only then must its views, allocations and objects all be
        // gone.
        host.unload();
        EXPECT_EQ(views_alive(), 0) << "a page view outlived the plug-in";
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_EQ(host.live_objects(), 0);
    }
    // A fatal check in here ends only this helper; the test body goes on after it.
    void show(const std::string& fid, const std::string& url) {
        ASSERT_TRUE(host.embed("", {{"FID", fid}, {"URL", url}}));
        std::string err;
        ASSERT_TRUE(host.show_window(300, 200, &err)) << err;
    }
    std::string cur(const std::string& fid) {
        Value v;
        // The marker keeps a failed call apart from a pane whose address is empty.
        return host.call("GetCurURL", {Value::str(fid)}, &v) ? v.s : "<false>";
    }
    // GetCurURL until it names the address (the engine gets there in its own time).
    bool reaches(const std::string& fid, const std::string& url) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (cur(fid) == url) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool set_url(const std::string& fid, const std::string& url) {
        Value v;
        // True says only that the call was accepted. Whether the page arrived is for web.saw() and
        // reaches() to tell.
        return host.call("SetURL", {Value::str(fid), Value::str(url)}, &v);
    }

    // Members are destroyed in reverse order, so the host goes before the web server and the X
    // server, and the folder that holds the port file goes last. folder refers into dir and must
    // stay below it.
    qvtest::TempDir dir{"qv-webpane"};
    const std::string& folder = dir.path();
    plugintest::Xvfb xvfb;
    panetest::WebHost web{folder, false};
    pagehost::Host host;
};

TEST_F(View, LoadsNavigatesAndFollowsRedirects) {
    show("a", web.url("/first"));
    EXPECT_TRUE(web.saw("GET /first"));
    EXPECT_EQ(cur("a"), web.url("/first"));
    EXPECT_EQ(views_alive(), 1);

    ASSERT_TRUE(set_url("a", web.url("/second")));
    EXPECT_TRUE(web.saw("GET /second"));
    EXPECT_TRUE(reaches("a", web.url("/second")));

    ASSERT_TRUE(set_url("a", web.url("/redirect/third")));
    EXPECT_TRUE(web.saw("GET /third"));
    // The pane has to name the address it was redirected to, not the one it was given.
    EXPECT_TRUE(reaches("a", web.url("/third"))) << cur("a");
}

TEST_F(View, ScriptDialogsDoNotHoldThePageAndBadCertificatesDoNotLoad) {
    show("a", web.url("/dialogs/after-dialogs"));
    // The page raised alert, confirm and prompt before it moved on.
    EXPECT_TRUE(web.saw("GET /after-dialogs"));
    EXPECT_TRUE(reaches("a", web.url("/after-dialogs")));

    // Another element opens a page whose certificate nobody vouches for.
    panetest::WebHost tls(folder, true);
    ASSERT_TRUE(tls.up());
    show("b", tls.url("/secret"));
    // Waiting for this line gives the last check its meaning: a view that never connected would
    // leave out GET /secret as well.
    EXPECT_TRUE(tls.saw("REFUSED")) << "the view never tried the address";
    // The first element must still load pages after the other one was refused.
    ASSERT_TRUE(set_url("a", web.url("/after-tls")));
    EXPECT_TRUE(web.saw("GET /after-tls"));
    for (const auto& l : tls.lines()) EXPECT_NE(l, "GET /secret") << "a page behind a bad certificate was read";
}

TEST_F(View, DestroyEndsTheElementsView) {
    show("a", web.url("/one"));
    show("b", web.url("/two"));
    EXPECT_TRUE(web.saw("GET /one"));
    EXPECT_TRUE(web.saw("GET /two"));
    EXPECT_EQ(views_alive(), 2);
    // Elements are numbered in the order they were embedded, and destroy() ends the selected one.
    ASSERT_TRUE(host.select(0));
    host.destroy();
    EXPECT_EQ(views_alive(), 1);
    ASSERT_TRUE(host.select(1));
    // Asked through the second element, so the call fails because no pane answers to "a" any more,
    // not because its script object is gone.
    EXPECT_EQ(cur("a"), "<false>");
    EXPECT_EQ(cur("b"), web.url("/two"));
    host.destroy();
    EXPECT_EQ(views_alive(), 0);
}

}  // namespace
