#include <gtest/gtest.h>

#include <algorithm>

#include "linebox/audio/pairing.hpp"
#include "qv/audio/alsa_port.hpp"
#include "qv/audio/memory_port.hpp"

using namespace linebox::audio;
using qv::audio::Direction;
using qv::audio::MemoryPort;

namespace {

// The box's side of the mute-status query: it reports what is muted of its own endpoints,
// as the 8-byte answer report the HID side would carry.
struct FakeBox {
    qv::audio::Port* port;
    std::string mic_name, play_name;
    int queries = 0;
    bool answers = true;
    bool query(bool& mic, bool& play) {
        ++queries;
        if (!answers) return false;
        bool m = false, p = false;
        port->get_mute(mic_name, Direction::capture, m);
        port->get_mute(play_name, Direction::playback, p);
        std::uint8_t r[8] = {3, std::uint8_t(m ? 0x00 : 0x80), 0x20, std::uint8_t(p ? 0x00 : 0x80), 0, 0, 0, 0};
        return decode_mute_status(r, 8, mic, play);
    }
};

struct Pairing : ::testing::Test {
    MemoryPort port;
    FakeBox box{&port, "USB Audio Device", "USB Audio Device"};
    std::vector<std::string> lines;
    int sleeps = 0;
    PairingContext ctx() {
        PairingContext c;
        c.port = &port;
        c.query = [this](bool& m, bool& p) { return box.query(m, p); };
        c.log = [this](int, const std::string& t) { lines.push_back(t); };
        c.open_box_count = [] { return 1; };
        c.sleep = [this](int ms) {
            EXPECT_EQ(ms, 100);
            ++sleeps;
        };
        return c;
    }
    void add_both(const std::string& n) {
        port.add(n, Direction::capture);
        port.add(n, Direction::playback);
    }
    void expect_nothing_muted() {
        for (auto d : {Direction::capture, Direction::playback})
            for (auto& e : port.endpoints(d)) EXPECT_FALSE(port.muted(e.name, d)) << e.name;
    }
    bool logged(const std::string& t) { return std::find(lines.begin(), lines.end(), t) != lines.end(); }
};

}  // namespace

TEST_F(Pairing, OneBoxPairsBothDirectionsOnEitherPath) {
    add_both("USB Audio Device");
    PairedNames n{"stale", "stale"};
    PairingContext c = ctx();
    EXPECT_TRUE(vista_part_audio_hid(c, n));
    EXPECT_EQ(n.mic, "USB Audio Device");
    EXPECT_EQ(n.play, "USB Audio Device");
    EXPECT_EQ(sleeps, 1);  // one pass of the wait
    expect_nothing_muted();

    PairedNames m;
    EXPECT_EQ(part_hid_audio(c, m), 1);
    EXPECT_EQ(m.mic, "USB Audio Device");
    EXPECT_EQ(m.play, "USB Audio Device");
    expect_nothing_muted();
    EXPECT_EQ(windows_major_version(), 6);  // Linux takes the endpoint path
}

TEST_F(Pairing, HeadsetBeforeTheBoxIsMutedUnconfirmedUnmutedAndSkipped) {
    add_both("USB Headset");
    add_both("USB Audio Device");
    for (int path = 0; path < 2; ++path) {
        PairingContext c = ctx();
        PairedNames n;
        std::size_t before = port.mute_log().size();
        if (path == 0)
            EXPECT_TRUE(vista_part_audio_hid(c, n));
        else
            EXPECT_EQ(part_hid_audio(c, n), 1);
        EXPECT_EQ(n.mic, "USB Audio Device");
        EXPECT_EQ(n.play, "USB Audio Device");
        auto log = port.mute_log();
        // The headset was muted and unmuted again, before the box was tried.
        ASSERT_GE(log.size() - before, 4u);
        EXPECT_EQ(log[before].name, "USB Headset");
        EXPECT_TRUE(log[before].mute);
        EXPECT_EQ(log[before + 1].name, "USB Headset");
        EXPECT_FALSE(log[before + 1].mute);
        expect_nothing_muted();
    }
}

TEST_F(Pairing, NoConfirmationStoresNoName) {
    add_both("USB Headset");
    port.add("HDA Intel PCH", Direction::capture);  // not a candidate: never touched
    PairingContext c = ctx();
    PairedNames n{"old box", "old box"};
    EXPECT_FALSE(vista_part_audio_hid(c, n));
    EXPECT_EQ(n.mic, "");
    EXPECT_EQ(n.play, "");
    PairedNames m{"old box", "old box"};
    EXPECT_EQ(part_hid_audio(c, m), 0);
    EXPECT_EQ(m.mic, "");  // not the last candidate tried
    EXPECT_EQ(m.play, "");
    EXPECT_TRUE(logged("part MIC failed"));
    for (auto& ch : port.mute_log()) EXPECT_NE(ch.name, "HDA Intel PCH");
    expect_nothing_muted();
}

TEST_F(Pairing, NoUsbAudioWaitsFortyPasses) {
    port.add("HDA Intel PCH", Direction::capture);
    PairingContext c = ctx();
    PairedNames n;
    EXPECT_FALSE(vista_part_audio_hid(c, n));
    EXPECT_EQ(sleeps, 40);
    EXPECT_TRUE(logged("no usb audio device"));
    EXPECT_EQ(box.queries, 0);
}

TEST_F(Pairing, FirmwareWithoutPlaybackPairsOnlyCapture) {
    add_both("USB Audio Device");
    PairingContext c = ctx();
    c.firmware = 0x23;
    PairedNames n;
    EXPECT_EQ(part_hid_audio(c, n), 1);
    EXPECT_EQ(n.mic, "USB Audio Device");
    EXPECT_EQ(n.play, "");
}

TEST_F(Pairing, FailedUnmuteIsLogged) {
    add_both("USB Audio Device");
    port.fail_unmute(true);
    PairingContext c = ctx();
    PairedNames n;
    EXPECT_TRUE(vista_part_audio_hid(c, n));
    EXPECT_TRUE(logged("setmute1 failed"));
    port.fail_unmute(false);
}

namespace {
struct FixedCards : qv::audio::CardSource {
    std::vector<qv::audio::Card> list;
    std::vector<qv::audio::Card> cards() override { return list; }
};
}  // namespace

TEST(PairingOverAlsa, MixerSwitchesCarryTheMuteAndSameNamedCardsAreToldApart) {
    auto cards = std::make_unique<FixedCards>();
    cards->list = {{"Headset", "USB Headset", true, true}, {"Box", "USB Audio Device", true, true},
                   {"Box_1", "USB Audio Device", true, true}};
    auto mixer = std::make_unique<qv::audio::FakeMixer>();
    auto* mx = mixer.get();
    qv::audio::AlsaPort port(std::move(cards), std::move(mixer));
    auto eps = port.endpoints(Direction::capture);
    ASSERT_EQ(eps.size(), 3u);
    EXPECT_EQ(eps[2].name, "2- USB Audio Device");
    EXPECT_EQ(eps[2].id, "Box_1");
    EXPECT_EQ(port.pcm_name("Box"), "plughw:CARD=Box,DEV=0");

    // The box behind card Box_1 answers from its own card's switches.
    PairingContext c;
    c.port = &port;
    c.sleep = [](int) {};
    c.query = [mx](bool& mic, bool& play) {
        bool cap_on = mx->is_on("Box_1", Direction::capture), play_on = mx->is_on("Box_1", Direction::playback);
        std::uint8_t r[8] = {3, std::uint8_t(cap_on ? 0x80 : 0), 0x20, std::uint8_t(play_on ? 0x80 : 0)};
        return decode_mute_status(r, 8, mic, play);
    };
    PairedNames n;
    EXPECT_TRUE(vista_part_audio_hid(c, n));
    EXPECT_EQ(n.mic, "2- USB Audio Device");
    EXPECT_EQ(n.play, "2- USB Audio Device");
    for (auto id : {"Headset", "Box", "Box_1"})
        for (auto d : {Direction::capture, Direction::playback}) EXPECT_TRUE(mx->is_on(id, d)) << id;
}

TEST(MuteStatus, AnswerDecoding) {
    struct Row { std::vector<std::uint8_t> r; bool ok, mic, play; };
    const Row rows[] = {
        {{3, 0x00, 0x20, 0x80}, true, true, false},
        {{3, 0x80, 0x20, 0x00}, true, false, true},
        {{3, 0x00, 0x20, 0x00}, true, true, false},  // capture wins
        {{3, 0x80, 0x20, 0x80}, false, false, false},
        {{2, 0x00, 0x20, 0x80}, false, false, false},
        {{3, 0x00, 0x21, 0x80}, false, false, false},
        {{3, 0x00, 0x20}, false, false, false},
    };
    for (auto& row : rows) {
        bool m = false, p = false;
        EXPECT_EQ(decode_mute_status(row.r.data(), row.r.size(), m, p), row.ok);
        EXPECT_EQ(m, row.mic);
        EXPECT_EQ(p, row.play);
    }
}
