// The socket back end against camera-sim: the cameras in their order, their formats, the
// driver's answer, frames as the camera sends them, and an unplugged camera.
#include <gtest/gtest.h>

#include <fstream>

#include "qv/video.hpp"
#include "qvtest/temp_dir.hpp"
#include "sim_process.hpp"

using namespace qv::video;

namespace {

TEST(SocketCamera, ListsFormatsFramesAndUnplug) {
    const std::string dir = qvtest::make_temp_dir("qv-video");
    {
        plugintest::SimProcess sim(QV_BIN_DIR "/camera-sim", {dir + "/cams", "--fps", "50"});
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(sim.cmd("add \"Front desk\" MJPG:640x480 YUYV:320x240"), "ok camera 0");
        ASSERT_EQ(sim.cmd("add Back"), "ok camera 1");
        // A picture of two grey levels, top half dark.
        {
            std::ofstream pgm(dir + "/half.pgm", std::ios::binary);
            pgm << "P5\n320 240\n255\n";
            for (int y = 0; y < 240; ++y) pgm << std::string(320, y < 120 ? '\x20' : '\xd0');
        }
        ASSERT_EQ(sim.cmd("show 0 " + dir + "/half.pgm"), "ok showing 0");

        auto backend = make_socket_backend(dir + "/cams");
        std::vector<DeviceInfo> list = backend->list();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "Front desk");
        EXPECT_EQ(list[1].name, "Back");

        int err = 0;
        auto dev = backend->open(list[0], &err);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->formats(), (std::vector<Format>{{kMjpeg, 640, 480}, {kYuyv, 320, 240}}));
        EXPECT_FALSE(dev->set_format(Format{kYuyv, 160, 120}, &err));  // not offered: the driver answers another
        ASSERT_TRUE(dev->set_format(Format{kYuyv, 320, 240}, &err));
        ASSERT_TRUE(dev->start(&err));
        FrameView f;
        Take t = Take::None;
        for (int i = 0; i < 100 && t == Take::None; ++i) t = dev->take_newest(std::chrono::milliseconds(100), &f);
        ASSERT_EQ(t, Take::Frame);
        ASSERT_EQ(f.size, 153600u);
        EXPECT_EQ(f.data[0], 0x20);                  // Y of the top row
        EXPECT_EQ(f.data[1], 0x80);                  // no colour
        EXPECT_EQ(f.data[153600 - 2], 0xd0);         // Y of the bottom row
        // Frames of another size arrive as they are.
        ASSERT_EQ(sim.cmd("size 0 1000"), "ok size 1000");
        for (int i = 0; i < 100 && f.size != 1000; ++i) dev->take_newest(std::chrono::milliseconds(100), &f);
        EXPECT_EQ(f.size, 1000u);

        ASSERT_EQ(sim.cmd("unplug 0"), "ok unplugged 0");
        for (int i = 0; i < 100 && t != Take::Gone; ++i) t = dev->take_newest(std::chrono::milliseconds(100), &f);
        EXPECT_EQ(t, Take::Gone);
        EXPECT_EQ(backend->list().size(), 1u);
    }
    qvtest::remove_tree(dir);
}

}  // namespace
