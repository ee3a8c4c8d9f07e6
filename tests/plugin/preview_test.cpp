// The preview on a private X server: the built plug-in in the page host, which gives it a real
// window; the start-up text shows until the camera's first frame, then the window shows the
// camera's picture. QV_PREVIEW_SNAPSHOTS=DIR keeps both as PNG files for a person to look at.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <fstream>

#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "qvtest/qr_fixture.hpp"
#include "sim_process.hpp"
#include "xvfb.hpp"

// Last: their macros (None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint8_t grey(int x, int y) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + 1]; }
    bool is_grey(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] == p[1] && p[1] == p[2];
    }
};

Shot grab(Display* d, Window w, int width, int height) {
    Shot s;
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return s;
    s.width = width;
    s.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            s.rgb.push_back(static_cast<uint8_t>(p >> 16));
            s.rgb.push_back(static_cast<uint8_t>(p >> 8));
            s.rgb.push_back(static_cast<uint8_t>(p));
        }
    XDestroyImage(img);
    return s;
}

void keep(const Shot& s, const std::string& name) {
    const char* dir = std::getenv("QV_PREVIEW_SNAPSHOTS");
    if (!dir || s.rgb.empty()) return;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(s.width);
    img.height = static_cast<png_uint_32>(s.height);
    img.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&img, (std::string(dir) + "/" + name).c_str(), 0, s.rgb.data(), 0, nullptr);
}

TEST(Preview, StartTextThenTheCameraPictureInThePluginWindow) {
    plugintest::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    plugintest::ProgramFolder folder;
    const std::string answers = folder.root + "/answers";
    std::ofstream(answers).close();
    ::setenv("QV_UI", ("script:" + answers).c_str(), 1);
    ::setenv("QV_CAMERA_SIM", (folder.root + "/cams").c_str(), 1);

    // The camera's picture: a symbol on a grey ramp, so that every row and column differs.
    qrtest::Canvas c(320, 240, 255);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) c.at(x, y) = static_cast<uint8_t>(120 + (x + 2 * y) % 120);
    qrtest::draw(c, qrtest::encode_text("PREVIEW", 0, QR_ECLEVEL_M), qrtest::Placement{});
    const std::string pgm = folder.root + "/picture.pgm";
    {
        std::ofstream out(pgm, std::ios::binary);
        out << "P5\n320 240\n255\n";
        out.write(reinterpret_cast<const char*>(c.grey.data()), static_cast<std::streamsize>(c.grey.size()));
    }

    plugintest::SimProcess sim(QV_BIN_DIR "/camera-sim", {folder.root + "/cams", "--fps", "30"});
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(sim.cmd("add Cam"), "ok camera 0");
    ASSERT_EQ(sim.cmd("stall 0"), "ok stall 0");  // no frame yet: the start-up text stays

    pagehost::Host host;
    std::string err;
    ASSERT_TRUE(host.load(folder.module(), &err)) << err;
    ASSERT_TRUE(host.embed());
    ASSERT_TRUE(host.show_window(320, 240, &err)) << err;
    ASSERT_NE(host.scriptable(), nullptr);
    pagehost::Value r;
    ASSERT_TRUE(host.call("StartDecode", {}, &r));
    ASSERT_EQ(r.text(), "true");

    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    const Window w = static_cast<Window>(host.window_id());
    // The text, dark on light, inside its rectangle (60, 50) to (180, 70) and nowhere below it.
    auto dark_in = [](const Shot& s, int x0, int y0, int x1, int y1) {
        int n = 0;
        if (s.rgb.empty()) return n;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += s.grey(x, y) < 100;
        return n;
    };
    Shot text;
    for (int i = 0; i < 500 && dark_in(text, 60, 50, 180, 70) < 40; ++i) {
        host.pump(5);
        text = grab(d, w, 320, 240);
    }
    keep(text, "preview-text.png");
    EXPECT_GE(dark_in(text, 60, 50, 180, 70), 40);
    EXPECT_EQ(dark_in(text, 0, 80, 320, 240), 0);

    ASSERT_EQ(sim.cmd("show 0 " + pgm), "ok showing 0");
    ASSERT_EQ(sim.cmd("resume 0"), "ok resume 0");
    auto matches = [&](const Shot& s) {
        if (s.rgb.empty()) return false;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (!s.is_grey(x, y) || s.grey(x, y) != c.at(x, y)) return false;
        return true;
    };
    Shot picture;
    for (int i = 0; i < 1000 && !matches(picture); ++i) {
        host.pump(5);
        picture = grab(d, w, 320, 240);
    }
    keep(picture, "preview-picture.png");
    EXPECT_TRUE(matches(picture)) << "the window does not show the camera's picture";
    XCloseDisplay(d);
    ASSERT_TRUE(host.call("StopDecode", {}, &r));
    host.unload();
    EXPECT_EQ(host.live_allocations(), 0);
}

}  // namespace
