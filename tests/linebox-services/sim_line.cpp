// The simulated box's line as the services hear it over the socket back end: the busy tone
// that the exchange sends after the far end hangs up, and a recording of what the host
// played into the line, read back by sox.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "linebox/services/busy_tone.hpp"
#include "linebox_sim/audio_endpoints.hpp"
#include "linebox_sim/server.hpp"
#include "qv/audio/socket_port.hpp"
#include "test_util.hpp"

using namespace linebox::services;
using qv::audio::Direction;

namespace {

struct SimLine : ::testing::Test {
    lbs_test::TempDir dir;
    std::unique_ptr<linebox_sim::SimServer> server;
    std::unique_ptr<linebox_sim::AudioEndpoints> audio;
    std::unique_ptr<qv::audio::Port> port;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        server = std::make_unique<linebox_sim::SimServer>(dir.path);
        audio = std::make_unique<linebox_sim::AudioEndpoints>(*server);
        server->add_box();
        audio->add(0);
        port = qv::audio::make_socket_port(dir.path);
    }
    void TearDown() override {
        port.reset();
        audio.reset();
        server.reset();
    }
    std::string cmd(const std::string& line) {
        std::string reply;
        EXPECT_TRUE(linebox_sim::audio_command(*audio, 0, line, reply)) << line;
        return reply;
    }
};

// What the capture endpoint delivers, collected.
struct Heard {
    std::mutex m;
    std::vector<std::int16_t> s;
    std::unique_ptr<qv::audio::CaptureStream> open(qv::audio::Port& port) {
        auto c = port.open_capture("USB Audio Device", [this](const std::uint8_t* d, std::size_t n, bool) {
            std::lock_guard lk(m);
            auto* p = reinterpret_cast<const std::int16_t*>(d);
            s.insert(s.end(), p, p + n / 2);
        });
        if (c && !c->start()) c.reset();
        return c;
    }
    std::vector<std::int16_t> take() {
        std::lock_guard lk(m);
        return std::exchange(s, {});
    }
};

// Lengths (ms) of the runs of tone and silence, judged per 10 ms by the peak.
std::vector<int> runs(const std::vector<std::int16_t>& s, bool& starts_with_tone) {
    std::vector<int> out;
    int cur = -1;
    for (std::size_t i = 0; i + 80 <= s.size(); i += 80) {
        int peak = 0;
        for (std::size_t k = i; k < i + 80; ++k) peak = std::max(peak, std::abs(int(s[k])));
        int tone = peak > 1000;
        if (cur < 0) starts_with_tone = tone;
        if (tone != cur) out.push_back(0);
        cur = tone;
        out.back() += 10;
    }
    return out;
}

}  // namespace

TEST_F(SimLine, BusyCadenceUntilSwitchedOffAndTheDetectorHearsIt) {
    Heard heard;
    auto cap = heard.open(*port);
    ASSERT_NE(cap, nullptr) << port->last_error();

    struct Case { const char* line; int on, off; bool reported; };
    const Case cases[] = {
        {"busy 450 350 350", 350, 350, true},
        {"busy 450 500 500 12000", 500, 500, false},
        {"busy 1000 350 350", 350, 350, false},  // off the detector's frequency
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(cmd(c.line).rfind("ok busy ", 0), 0u);
        cmd("frames 250");  // 5 s
        ASSERT_TRUE(audio->wait_consumed(0));
        auto line = heard.take();
        ASSERT_EQ(line.size(), 250u * 160);
        bool tone_first = false;
        auto r = runs(line, tone_first);
        EXPECT_TRUE(tone_first);
        ASSERT_GE(r.size(), 6u);
        for (std::size_t i = 0; i + 1 < r.size(); ++i)  // the last run is cut by the end
            EXPECT_NEAR(r[i], i % 2 ? c.off : c.on, 10) << "run " << i;

        BusyToneDetector d;
        std::vector<std::int16_t> lead(2000 * 8, 0);
        d.feed(lead.data(), lead.size());
        int reports = 0;
        for (std::size_t i = 0; i < line.size(); i += 160) reports += d.feed(line.data() + i, 160);
        // 5 s of 350/350: the 4th burst ends at 2.45 s, the 7th at 4.55 s.
        EXPECT_EQ(reports, c.reported ? 2 : 0);
        cmd("busy off");
        cmd("frames 5");
        ASSERT_TRUE(audio->wait_consumed(0));
        heard.take();
    }

    // Off: silence again. A scripted item plays first, then the cadence resumes.
    cmd("frames 10");
    ASSERT_TRUE(audio->wait_consumed(0));
    for (auto v : heard.take()) ASSERT_EQ(v, 0);
    cmd("busy 450 100 100");
    cmd("silence 200");
    cmd("frames 20");
    ASSERT_TRUE(audio->wait_consumed(0));
    bool tone_first = true;
    auto r = runs(heard.take(), tone_first);
    EXPECT_FALSE(tone_first);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], 200);
    EXPECT_EQ(r[1], 100);
}

TEST_F(SimLine, RecordingHoldsExactlyWhatTheHostPlayed) {
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    auto play = port->open_playback("USB Audio Device", [&](std::uintptr_t) {
        std::lock_guard lk(m);
        ++done;
        cv.notify_all();
    });
    ASSERT_NE(play, nullptr) << port->last_error();
    auto write_frames = [&](int first, int n, std::vector<std::int16_t>& sent) {
        for (int f = first; f < first + n; ++f) {
            std::int16_t frame[160];
            for (int i = 0; i < 160; ++i)
                frame[i] = static_cast<std::int16_t>(std::lround(9000 * std::sin(0.3 * (f * 160 + i))) + f);
            sent.insert(sent.end(), frame, frame + 160);
            ASSERT_TRUE(play->write(reinterpret_cast<const std::uint8_t*>(frame), sizeof frame, f));
        }
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return done == first + n; }));
    };

    std::vector<std::int16_t> before, sent;
    write_frames(0, 5, before);  // not recorded
    const std::string wav = dir.file("heard.wav");
    EXPECT_EQ(cmd("record " + wav), "ok record");
    write_frames(5, 50, sent);
    EXPECT_EQ(cmd("record stop"), "ok record stop " + std::to_string(50 * 160));
    write_frames(55, 5, before);  // not recorded either

    // sox reads it as 8 kHz mono 16-bit: any other format would be converted, and differ.
    const std::string raw = dir.file("heard.raw");
    ASSERT_EQ(lbs_test::run({"sox", "-V1", wav, "-t", "raw", "-r", "8000", "-c", "1", "-e", "signed", "-b", "16",
                             raw}),
              0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), sent.size() * 2);
    std::vector<std::int16_t> got(sent.size());
    std::memcpy(got.data(), bytes.data(), bytes.size());
    EXPECT_EQ(got, sent);
}

TEST_F(SimLine, BadBusyAndRecordCommandsAreRefused) {
    struct Case { const char* line; const char* reply; };
    const Case cases[] = {
        {"busy", "error bad command: busy"},
        {"busy 450 350", "error bad command: busy 450 350"},
        {"busy 0 350 350", "error bad command: busy 0 350 350"},
        {"busy 450 0 350", "error bad command: busy 450 0 350"},
        {"busy 450 350 350 40000", "error bad command: busy 450 350 350 40000"},
        {"busy 450 350 350 100 1", "error bad command: busy 450 350 350 100 1"},
        {"busy x y z", "error bad command: busy x y z"},
        {"busy off", "ok busy off"},
        {"record", "error bad command: record"},
        {"record stop", "error no recording"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd(c.line), c.reply) << c.line;
    EXPECT_EQ(cmd("record /no/such/folder/x.wav").rfind("error record ", 0), 0u);
    // Nothing was left running by the refusals.
    Heard heard;
    auto cap = heard.open(*port);
    ASSERT_NE(cap, nullptr);
    cmd("frames 5");
    ASSERT_TRUE(audio->wait_consumed(0));
    for (auto v : heard.take()) ASSERT_EQ(v, 0);
}
