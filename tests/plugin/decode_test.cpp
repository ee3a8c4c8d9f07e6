// QR scanning driven as the page drives it: the plug-in's code linked in and embedded by the
// page host, camera-sim playing the cameras over its sockets, the decoder loaded from the
// program folder. Frames reach the decoder with their rows in the camera's order, so every
// symbol here is read mirrored, as at a real counter.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "linked_module.hpp"
#include "pagehost/pagehost.hpp"
#include "plugin/call_services.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/qr_scan.hpp"
#include "qv/ini.hpp"
#include "qvtest/qr_fixture.hpp"
#include "sim_process.hpp"

namespace qelvanto {
const char* browser_program() { return "/bin/true"; }
}  // namespace qelvanto

using pagehost::Host;
using pagehost::Value;

namespace {

class ToneRecorder final : public qelvanto::AlertSound {
public:
    void play(const std::string&) override {}
    void tone(int hz, int ms) override {
        std::lock_guard<std::mutex> lk(m_);
        tones_.emplace_back(hz, ms);
    }
    std::vector<std::pair<int, int>> tones() {
        std::lock_guard<std::mutex> lk(m_);
        return tones_;
    }

private:
    std::mutex m_;
    std::vector<std::pair<int, int>> tones_;
};

// A 320 x 240 picture of the symbols with these texts, side by side, written as a PGM.
void write_symbols(const std::string& path, const std::vector<std::string>& texts, double module = 4) {
    qrtest::Canvas c(320, 240, 255);
    for (size_t i = 0; i < texts.size(); ++i) {
        qrtest::Placement p;
        p.module = module;
        p.cx = 320.0 * (i + 1) / (texts.size() + 1);
        p.cy = 120;
        qrtest::draw(c, qrtest::encode_text(texts[i], 0, QR_ECLEVEL_M), p);
    }
    std::ofstream out(path, std::ios::binary);
    out << "P5\n320 240\n255\n";
    out.write(reinterpret_cast<const char*>(c.grey.data()), static_cast<std::streamsize>(c.grey.size()));
}

int thread_count() {
    // A sanitizer's runtime starts a thread of its own with the process's second thread.
    static const bool warmed = (std::thread([] {}).join(), true);
    (void)warmed;
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos) return true;
    return false;
}

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cams = folder.root + "/cams";
        ::setenv("QV_CAMERA_SIM", cams.c_str(), 1);
        qelvanto::set_module_directory_for_test(folder.dir + "/");
        qelvanto::set_alert_sound(&sound);
        sim = std::make_unique<plugintest::SimProcess>(QV_BIN_DIR "/camera-sim",
                                                        std::vector<std::string>{cams, "--fps", "30"});
        ASSERT_TRUE(sim->ready());
        std::string err;
        ASSERT_TRUE(host.load_with(plugintest::linked, &err)) << err;
        ASSERT_TRUE(host.embed());
        ASSERT_TRUE(host.on("ondecodesuccess"));
    }
    void TearDown() override {
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_TRUE(host.thread_violations().empty());
        qelvanto::set_alert_sound(nullptr);
        qelvanto::set_module_directory_for_test("");
    }

    std::string picture(const std::string& name, const std::vector<std::string>& texts) {
        std::string path = folder.root + "/" + name + ".pgm";
        write_symbols(path, texts);
        return path;
    }
    // A camera showing the symbols (none: blank frames); its index.
    std::string camera(const std::string& name, const std::vector<std::string>& texts = {},
                       const std::string& formats = "") {
        std::string r = sim->cmd("add \"" + name + "\"" + (formats.empty() ? "" : " " + formats));
        EXPECT_EQ(r.rfind("ok camera ", 0), 0u) << r;
        std::string n = r.substr(10);
        if (!texts.empty()) {
            EXPECT_EQ(sim->cmd("show " + n + " " + picture("camera" + n, texts)), "ok showing " + n);
        }
        return n;
    }
    long counter(const std::string& command) {
        std::string r = sim->cmd(command);
        return std::atol(r.substr(r.rfind(' ') + 1).c_str());
    }
    // The camera's open connections, once the simulator has seen them close (bounded wait).
    long connections(const std::string& cam, long expected = 0) {
        long n = counter("connections " + cam);
        for (int i = 0; i < 500 && n != expected; ++i) {
            ::usleep(10000);
            n = counter("connections " + cam);
        }
        return n;
    }
    // Pumps until the camera has sent `frames` more frames: enough for a scan to have looked.
    void let_frames_pass(const std::string& cam, long frames = 12) {
        const long until = counter("sent " + cam) + frames;
        for (int i = 0; i < 2000 && counter("sent " + cam) < until; ++i) host.pump(5);
    }
    Value call(const std::string& method) {
        Value r;
        EXPECT_TRUE(host.call(method, {}, &r)) << method;
        return r;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> t;
        for (const auto& e : host.events())
            if (e.event == "ondecodesuccess" && !e.args.empty()) t.push_back(e.args[0].s);
        return t;
    }
    void use_decoder(const char* library) {
        plugintest::copy_file(library, folder.dir + "/glyphread.so");
    }

    plugintest::ProgramFolder folder;
    std::string cams;
    ToneRecorder sound;
    std::unique_ptr<plugintest::SimProcess> sim;
    Host host;
};

TEST_F(DecodeTest, FirstTextBeepsAndPausesUntilContinue) {
    const std::string cam = camera("Cam", {"ABC"});
    EXPECT_EQ(call("StartDecode").text(), "true");
    ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
    EXPECT_EQ(texts(), std::vector<std::string>{"ABC"});
    // Paused: frames keep coming, nothing is reported.
    let_frames_pass(cam);
    EXPECT_EQ(texts().size(), 1u);
    EXPECT_EQ(sound.tones(), (std::vector<std::pair<int, int>>{{1800, 100}}));
    EXPECT_EQ(call("ContinueDecode").text(), "true");
    ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
    EXPECT_EQ(texts(), (std::vector<std::string>{"ABC", "ABC"}));
    call("StopDecode");
    EXPECT_EQ(connections(cam), 0);
}

TEST_F(DecodeTest, TextsAreCutToTheFieldAtAWholeCharacter) {
    struct Case {
        std::vector<std::string> symbols;
        std::string reported;
    } cases[] = {
        {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}, "ABCDEFGHIJKLMNOPQRS"},  // 30 bytes: the first 19
        {{"ABCDEFGHIJKLMNOPQ\xe4\xb8\xad"}, "ABCDEFGHIJKLMNOPQ"},     // 20 bytes: never half a character
        {{"ABCDEFGHIJKLMNOP\xe4\xb8\xad"}, "ABCDEFGHIJKLMNOP\xe4\xb8\xad"},  // 19 bytes fit whole
        {{"LEFT", "RIGHT"}, ""},  // two symbols: one event, whichever was found first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbols[0]);
        const std::string cam = camera("Cam", c.symbols);
        const size_t before = texts().size();
        ASSERT_EQ(call("StartDecode").text(), "true");
        ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
        let_frames_pass(cam);
        const std::vector<std::string> all = texts();
        const std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(got.size(), 1u);
        if (c.symbols.size() == 1)
            EXPECT_EQ(got[0], c.reported);
        else
            EXPECT_TRUE(got[0] == "LEFT" || got[0] == "RIGHT") << got[0];
        call("StopDecode");
        sim->cmd("unplug " + cam);
    }
}

TEST_F(DecodeTest, BlankFramesAndFramesOfAnotherSizeReportNothing) {
    const std::string cam = camera("Cam");
    ASSERT_EQ(call("StartDecode").text(), "true");
    let_frames_pass(cam);
    // A driver that fills frames of another size: the symbol in them is never read.
    sim->cmd("size " + cam + " 153000");
    sim->cmd("show " + cam + " " + picture("abc", {"ABC"}));
    let_frames_pass(cam);
    EXPECT_TRUE(texts().empty());
    sim->cmd("size " + cam + " 0");
    ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
    EXPECT_EQ(texts(), std::vector<std::string>{"ABC"});
    call("StopDecode");
}

TEST_F(DecodeTest, DeviceChosenByExactNameElseTheFirst) {
    for (const char* n : {"A", "B", "C"}) camera(n, {n});
    struct Case {
        const char* setting;
        const char* chosen;
    } cases[] = {{"", "A"}, {"B", "B"}, {"b", "A"}, {"X", "A"}, {"C", "C"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_TRUE(qv::ini_set_string(qelvanto::ConfigPath(), "Parameter", "VideoDevice", c.setting));
        const size_t before = texts().size();
        ASSERT_EQ(call("StartDecode").text(), "true");
        ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
        ASSERT_EQ(texts().size(), before + 1);
        EXPECT_EQ(texts().back(), c.chosen);
        call("StopDecode");
    }
}

TEST_F(DecodeTest, StartFailuresLeaveNothingBehind) {
    const int threads = thread_count();
    auto expect_clean = [&](const std::string& cam) {
        EXPECT_EQ(thread_count(), threads);
        EXPECT_FALSE(mapped(folder.dir + "/glyphread.so"));
        EXPECT_FALSE(mapped(folder.dir + "/glyphimage.so"));
        if (!cam.empty()) {
            EXPECT_EQ(connections(cam), 0);
        }
    };
    EXPECT_EQ(call("StartDecode").text(), "false");  // no camera at all
    expect_clean("");
    struct Case {
        const char* what;
        const char* formats;
        const char* answer;  // what the driver confirms instead
    } cases[] = {
        {"MJPEG only", "MJPG:320x240", nullptr},
        {"640x480 only", "YUYV:640x480", nullptr},
        {"driver answers 320x244", "YUYV:320x240", "320 244 640 156160"},
        {"driver answers 614 bytes a line", "YUYV:320x240", "320 240 614 147360"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cam = camera(c.what, {"ABC"}, c.formats);
        if (c.answer) sim->cmd("answer " + cam + " " + c.answer);
        EXPECT_EQ(call("StartDecode").text(), "false");
        expect_clean(cam);
        sim->cmd("unplug " + cam);
    }
    // A camera that works, with a decoder missing, or lacking an entry point.
    const std::string cam = camera("Good", {"ABC"});
    for (const char* library : {"", QV_FAKE_PARTIAL}) {
        SCOPED_TRACE(library);
        if (*library)
            use_decoder(library);
        else
            ::unlink((folder.dir + "/glyphread.so").c_str());
        EXPECT_EQ(call("StartDecode").text(), "false");
        expect_clean(cam);
    }
    EXPECT_EQ(call("ContinueDecode").text(), "false");  // no scan running: nothing to resume
    call("StopDecode");
    EXPECT_TRUE(texts().empty());
}

TEST_F(DecodeTest, StartTwiceKeepsTheOneScan) {
    const std::string cam = camera("Cam");
    ASSERT_EQ(call("StartDecode").text(), "true");
    EXPECT_EQ(call("StartDecode").text(), "true");
    EXPECT_EQ(connections(cam, 1), 1);
    call("StopDecode");
    call("StopDecode");
    EXPECT_EQ(call("ContinueDecode").text(), "false");
    EXPECT_EQ(connections(cam), 0);
}

TEST_F(DecodeTest, StopWhileGrabbingPausedOrDecodingReleasesEverything) {
    const int threads = thread_count();
    const std::string cam = camera("Cam", {"ABC"});
    // Grabbing.
    ASSERT_EQ(call("StartDecode").text(), "true");
    let_frames_pass(cam, 3);
    call("StopDecode");
    // Paused after a text.
    ASSERT_EQ(call("StartDecode").text(), "true");
    ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
    call("StopDecode");
    EXPECT_EQ(thread_count(), threads);
    EXPECT_FALSE(mapped(folder.dir + "/glyphread.so"));
    // Inside a decode that takes its time.
    use_decoder(QV_FAKE_SLOW);
    ASSERT_EQ(call("StartDecode").text(), "true");
    void* fake = ::dlopen((folder.dir + "/glyphread.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    int* inside = static_cast<int*>(::dlsym(fake, "fake_glyphread_inside"));
    for (int i = 0; i < 2000 && !__atomic_load_n(inside, __ATOMIC_SEQ_CST); ++i) host.pump(5);
    ASSERT_TRUE(__atomic_load_n(inside, __ATOMIC_SEQ_CST));
    call("StopDecode");
    EXPECT_FALSE(__atomic_load_n(inside, __ATOMIC_SEQ_CST));  // the decode ended before the stop did
    ::dlclose(fake);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(connections(cam), 0);
    EXPECT_EQ(texts().size(), 1u);
}

TEST_F(DecodeTest, ObjectDestroyedWhileScanning) {
    const std::string cam = camera("Cam");
    use_decoder(QV_FAKE_SLOW);
    ASSERT_EQ(call("StartDecode").text(), "true");
    let_frames_pass(cam, 3);
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(connections(cam), 0);
    EXPECT_FALSE(mapped(folder.dir + "/glyphread.so"));
}

TEST_F(DecodeTest, UnpluggedCameraEndsTheScan) {
    const std::string first = camera("Cam", {"ONE"});
    ASSERT_EQ(call("StartDecode").text(), "true");
    ASSERT_TRUE(host.wait("ondecodesuccess", 10000));
    sim->cmd("unplug " + first);
    // The scan notices the camera gone: nothing to resume, and a new start builds anew.
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        ended = call("ContinueDecode").text() == "false";
        if (!ended) host.pump(5);
    }
    ASSERT_TRUE(ended);
    camera("Cam", {"TWO"});
    ASSERT_EQ(call("StartDecode").text(), "true");
    // A resume that came before the scan noticed the camera gone may have read the first
    // camera's frames again (its event can still be on its way); the new start reads the
    // new one.
    bool read_new = false;
    for (int i = 0; i < 5 && !read_new; ++i) read_new = host.wait("ondecodesuccess", 10000) && texts().back() == "TWO";
    ASSERT_TRUE(read_new);
    auto got = texts();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), "TWO");
    EXPECT_EQ(std::count(got.begin(), got.end(), "ONE"), static_cast<long>(got.size()) - 1);
    call("StopDecode");
}

TEST(FrameSteps, LumaInFrameOrderAndGreyPalette) {
    std::vector<uint8_t> frame(qelvanto::kScanFrameBytes);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i % 2 ? 0x80 + i % 7 : i / 2 % 251);
    std::vector<uint8_t> pixels(qelvanto::kScanPixels, 0xEE);
    qelvanto::copy_luma(frame.data(), pixels.data(), qelvanto::kScanPixels);
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], i % 251) << i;
    // A count that is no multiple of the copy's stride, the whole byte range and full chroma
    // bytes: every pixel its Y, nothing written past the count.
    std::vector<uint8_t> short_frame(2 * 300);
    for (size_t i = 0; i < 300; ++i) {
        short_frame[2 * i] = static_cast<uint8_t>(255 - i % 256);
        short_frame[2 * i + 1] = 0xFF;
    }
    std::vector<uint8_t> few(300, 0xEE);
    qelvanto::copy_luma(short_frame.data(), few.data(), 293);
    for (size_t i = 0; i < 293; ++i) ASSERT_EQ(few[i], 255 - i % 256) << i;
    for (size_t i = 293; i < few.size(); ++i) ASSERT_EQ(few[i], 0xEE) << i;
    GlyphPaletteEntry pal[256];
    qelvanto::grey_palette(pal);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(pal[i].blue, i);
        EXPECT_EQ(pal[i].green, i);
        EXPECT_EQ(pal[i].red, i);
        EXPECT_EQ(pal[i].reserved, 0);
    }
}

}  // namespace
