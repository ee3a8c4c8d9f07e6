// The socket back end against the simulated box's audio function: line audio scripted on
// the box plays through the capture class; tones sent by the player are decoded on the box.
#include <gtest/gtest.h>
#include <spandsp.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "audio_test_util.hpp"
#include "linebox/audio/mic_device.hpp"
#include "linebox/audio/pairing.hpp"
#include "linebox/audio/play_device.hpp"
#include "linebox_sim/audio_endpoints.hpp"
#include "qv/audio/socket_port.hpp"

using namespace linebox::audio;
using qv::audio::Direction;

namespace {

class Mic : public Vista_audio {
public:
    using Vista_audio::Vista_audio;
    ~Mic() override { mic_close(); }
    std::mutex m;
    std::vector<std::int16_t> got;
    std::size_t frames() {
        std::lock_guard lk(m);
        return got.size() / 160;
    }

protected:
    bool handle_record_wave(const std::uint8_t* f, std::size_t n) override {
        std::lock_guard lk(m);
        const auto* s = reinterpret_cast<const std::int16_t*>(f);
        got.insert(got.end(), s, s + n / 2);
        return true;
    }
};

class Player : public AudioPlayDevice {
public:
    using AudioPlayDevice::AudioPlayDevice;
    ~Player() override { wavClose(); }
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

struct SocketAudio : ::testing::Test {
    qvtest::TempDir tmp{"qv-audio"};
    std::string dir = tmp.path();
    std::unique_ptr<linebox_sim::SimServer> server;
    std::unique_ptr<linebox_sim::AudioEndpoints> audio;
    std::unique_ptr<qv::audio::Port> port;
    void SetUp() override {
        server = std::make_unique<linebox_sim::SimServer>(dir);
        audio = std::make_unique<linebox_sim::AudioEndpoints>(*server);
        server->add_box();
        audio->add(0);
        port = qv::audio::make_socket_port(dir);
    }
    void TearDown() override {
        port.reset();
        audio.reset();
        server.reset();
    }
};

std::string keys_in(const std::vector<std::int16_t>& s) {
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
    char k[128] = {};
    dtmf_rx_get(rx, k, sizeof k - 1);
    dtmf_rx_free(rx);
    return k;
}

}  // namespace

TEST_F(SocketAudio, LineAudioArrivesInLockstepWithTheTicks) {
    auto eps = port->endpoints(Direction::capture);
    ASSERT_EQ(eps.size(), 1u);
    EXPECT_EQ(eps[0].name, "USB Audio Device");
    Mic mic(port.get(), {});
    ASSERT_TRUE(mic.mic_open("USB Audio Device", 0)) << port->last_error();
    ASSERT_TRUE(mic.mic_start_record());
    audio->play_silence(0, 100);
    audio->play_dtmf(0, "159#");
    audio->play_silence(0, 200);
    for (int t = 1; t <= 20; ++t) {
        audio->tick(0, 1);
        // The tick report goes out only after its five frames were handed on.
        ASSERT_EQ(mic.frames(), std::size_t(5 * t));
    }
    EXPECT_EQ(keys_in(mic.got), "159#");
    mic.mic_stop_record();
    EXPECT_FALSE(audio->capturing(0));
    audio->send_frames(0, 5);
    EXPECT_EQ(mic.frames(), 100u);
    ASSERT_TRUE(mic.mic_start_record());
    audio->tick(0, 2);
    EXPECT_EQ(mic.frames(), 110u);
}

TEST_F(SocketAudio, WavFilesAndCallerIdPlayOnTheLine) {
    const std::string wav = dir + "/tone.wav";
    int st = -1;
    audiotest::run("sox -n -r 16000 -c 2 -b 16 '" + wav + "' synth 0.5 sine 1000 2>/dev/null", &st);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(audio->play_wav(0, wav));
    audio->play_caller_id(0, "12311030", "13800138000", "ZHANG");
    Mic mic(port.get(), {});
    ASSERT_TRUE(mic.mic_open("USB Audio Device", 0));
    ASSERT_TRUE(mic.mic_start_record());
    const int frames = int((audio->script_samples(0) + 159) / 160) + 10;
    audio->send_frames(0, frames);
    ASSERT_TRUE(audio->wait_consumed(0));
    mic.mic_close();
    ASSERT_GE(mic.got.size(), 4000u);
    std::vector<std::int16_t> tone(mic.got.begin() + 400, mic.got.begin() + 3600);  // 0.5 s at 8 kHz
    EXPECT_GT(audiotest::goertzel(tone, 1000), 100 * audiotest::goertzel(tone, 1700));

    // The FSK message decodes back with a receiver of the same standard.
    std::string message;
    adsi_rx_state_t* rx = adsi_rx_init(nullptr, ADSI_STANDARD_CLASS,
                                       [](void* u, const std::uint8_t* msg, int len) {
                                           static_cast<std::string*>(u)->assign(reinterpret_cast<const char*>(msg), len);
                                       },
                                       &message);
    std::vector<std::int16_t> rest(mic.got.begin() + 4000, mic.got.end());
    adsi_rx(rx, rest.data(), static_cast<int>(rest.size()));
    adsi_rx_free(rx);
    // Multiple-data message: type 0x80, then (field, length, body) items, then a checksum.
    ASSERT_GE(message.size(), 2u);
    EXPECT_EQ(std::uint8_t(message[0]), 0x80);
    EXPECT_NE(message.find(std::string("\x02\x0b") + "13800138000"), std::string::npos);
    EXPECT_NE(message.find(std::string("\x07\x05") + "ZHANG"), std::string::npos);
}

TEST_F(SocketAudio, TonesSentByThePlayerDecodeOnTheBox) {
    Player player(port.get(), {});
    ASSERT_TRUE(player.wavOpen("USB Audio Device", 0)) << port->last_error();
    ASSERT_EQ(player.senddtmf("2468*"), 0);
    std::unique_lock lk(player.m);
    ASSERT_TRUE(player.cv.wait_for(lk, std::chrono::seconds(10), [&] { return player.ends == 1; }));
    lk.unlock();
    EXPECT_EQ(audio->received_dtmf(0), "2468*");
    EXPECT_EQ(audio->received(0).size(), (1 + 45) * 160u);
}

TEST_F(SocketAudio, PairingFindsEachBoxBehindItsHidSide) {
    server->add_box();
    audio->add(1);
    auto eps = port->endpoints(Direction::playback);
    ASSERT_EQ(eps.size(), 2u);
    EXPECT_EQ(eps[1].name, "2- USB Audio Device");
    for (int slot : {0, 1}) {
        PairingContext c;
        c.port = port.get();
        c.sleep = [](int) {};
        c.open_box_count = [] { return 2; };
        c.query = [&, slot](bool& mic, bool& play) {
            const std::uint8_t q[8] = {3, 0x45, 0, 0, 0, 0, 0, 0};
            auto answers = server->box(slot).on_output(q, 8);
            return !answers.empty() && decode_mute_status(answers[0].data(), 8, mic, play);
        };
        PairedNames n;
        ASSERT_TRUE(vista_part_audio_hid(c, n));
        const std::string want = slot == 0 ? "USB Audio Device" : "2- USB Audio Device";
        EXPECT_EQ(n.mic, want);
        EXPECT_EQ(n.play, want);
        for (int s : {0, 1})
            for (bool pb : {false, true}) EXPECT_FALSE(audio->muted(s, pb));
    }
}

TEST(SimAudioCommands, LinesOfTheSimulatorProgram) {
    qvtest::TempDir dir{"qv-audio"};
    {
        linebox_sim::SimServer server(dir.path());
        linebox_sim::AudioEndpoints audio(server);
        server.add_box();
        struct Row { const char* line; bool handled; const char* reply_start; };
        const Row rows[] = {
            {"audio", true, "ok audio 0"},     {"dtmf 123#", true, "ok dtmf"},  {"silence 40", true, "ok silence 40"},
            {"silence x", true, "error"},      {"cid 12311030 139 LI", true, "ok cid"}, {"cid 1231 139", true, "error"},
            {"frames 3", true, "ok frames 3"}, {"heard", true, "ok heard "},  {"wav /no/such.wav", true, "error wav"},
            {"tick 3", false, ""},
        };
        for (auto& r : rows) {
            std::string reply;
            EXPECT_EQ(linebox_sim::audio_command(audio, 0, r.line, reply), r.handled) << r.line;
            EXPECT_EQ(reply.rfind(r.reply_start, 0), 0u) << r.line << " -> " << reply;
        }
    }
}
