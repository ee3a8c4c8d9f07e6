// A file and DTMF keys played at once into the simulated box's playback endpoint over the
// socket back end: the box hears both through the one writer, and decodes the keys.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "linebox/audio/play_device.hpp"
#include "linebox/services/file_player.hpp"
#include "linebox/services/playback_mixer.hpp"
#include "linebox_sim/audio_endpoints.hpp"
#include "linebox_sim/server.hpp"
#include "qv/audio/socket_port.hpp"
#include "test_util.hpp"

using namespace linebox::services;

namespace {

class Dialer : public linebox::audio::AudioPlayDevice {
public:
    using AudioPlayDevice::AudioPlayDevice;
    ~Dialer() override { wavClose(); }
    std::mutex m;
    std::condition_variable cv;
    int ends = 0;

protected:
    void handle_call_end() override {
        std::lock_guard lk(m);
        ++ends;
        cv.notify_all();
    }
    int current_line_state() override { return 3; }
};

double power_at(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n, double hz) {
    double c = 2 * std::cos(2 * M_PI * hz / 8000), s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + n && i < s.size(); ++i) {
        double v = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

}  // namespace

TEST(SocketLineTest, FileAndKeysReachTheBoxTogether) {
    lbs_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string wav = dir.file("music.wav");
    ASSERT_EQ(lbs_test::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440",
                             "vol", "0.05"}),
              0);
    {
        linebox_sim::SimServer server(dir.path);
        linebox_sim::AudioEndpoints audio(server);
        server.add_box();
        audio.add(0);
        auto port = qv::audio::make_socket_port(dir.path);
        MixingPort mix(*port);
        Dialer dialer(&mix);
        ASSERT_TRUE(dialer.wavOpen("USB Audio Device", 0)) << port->last_error();
        FilePlayer player(&mix);
        ASSERT_EQ(player.init(), 0);
        player.set_play_device_name("USB Audio Device");

        // The endpoint gives nothing back until the file's frames fill it and the keys have
        // queued theirs: it would take every frame at once, and a key's frames written while
        // the file's go out could then be split by one of the file's (heard as two keys).
        audio.hold_playback(0, true);
        ASSERT_EQ(player.play_file(wav), 0);
        const std::size_t full = PlaybackMixer::kInFlight * 160;
        for (int i = 0; i < 2000 && audio.received(0).size() < full; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(audio.received(0).size(), full);
        ASSERT_EQ(dialer.senddtmf("12#"), 0);
        audio.hold_playback(0, false);
        ASSERT_TRUE(lbs_test::readable(player.event_fd(), 20000));
        int code = 0;
        ASSERT_TRUE(player.take_event(code));
        EXPECT_EQ(code, kMediaComplete);
        {
            std::unique_lock lk(dialer.m);
            ASSERT_TRUE(dialer.cv.wait_for(lk, std::chrono::seconds(20), [&] { return dialer.ends == 1; }));
        }

        EXPECT_EQ(audio.received_dtmf(0), "12#");
        // Nothing lost or doubled: what the box heard is the file as the player decodes it
        // plus the key tones, summed where they met (how often depends on the pacing).
        auto got = audio.received(0);
        std::vector<std::int16_t> file;
        ASSERT_TRUE(decode_for_line(wav, file));
        linebox::audio::CToneVoice keys("12#", linebox::audio::kToneMs, linebox::audio::kGapMs,
                                        linebox::audio::kAmplitude, linebox::audio::kTwist);
        const std::size_t key_frames = 1 + keys.byte_length() / 320;  // a silent frame first
        EXPECT_GE(got.size(), file.size());
        EXPECT_LE(got.size(), file.size() + key_frames * 160);
        long long want = 0, sum = 0;
        for (auto v : file) want += v;
        for (std::size_t i = 0; i < keys.byte_length() / 2; ++i) want += keys.samples()[i];
        for (auto v : got) sum += v;
        EXPECT_EQ(sum, want);
        EXPECT_GT(power_at(got, 0, got.size(), 440), 0.01 * power_at(got, 0, got.size(), 697));
        dialer.wavClose();
        player.close();
    }
}
