#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "audio_test_util.hpp"
#include "linebox/audio/play_device.hpp"
#include "qv/audio/memory_port.hpp"

using namespace linebox::audio;
using qv::audio::Direction;
using qv::audio::MemoryPort;

namespace {

// Decodes DTMF keys from 8 kHz samples with an independent detector.
std::string detect_keys(const std::int16_t* s, std::size_t n) {
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    std::vector<std::int16_t> buf(s, s + n);
    buf.resize(buf.size() + 800, 0);  // let the last key end
    dtmf_rx(rx, buf.data(), static_cast<int>(buf.size()));
    char keys[256] = {};
    dtmf_rx_get(rx, keys, sizeof keys - 1);
    dtmf_rx_free(rx);
    return keys;
}

std::string detect_keys(const std::vector<std::uint8_t>& bytes) {
    auto s = audiotest::as_samples(bytes);
    return detect_keys(s.data(), s.size());
}

}  // namespace

TEST(ToneSynthesis, OneKeyIsNineFramesAtItsTwoFrequencies) {
    CToneVoice v("1", kToneMs, kGapMs, kAmplitude, kTwist);
    ASSERT_EQ(v.byte_length(), 9u * 320);
    const std::int16_t* s = v.samples();
    EXPECT_EQ(s[0], 0);
    // Sample 1 by the tone's definition: each part truncated toward zero, then times 64.
    int lo = static_cast<int>(std::sin(697 * 6.28318f / 8000) * 200);
    int hi = static_cast<int>(std::sin(1209 * 6.28318f / 8000) * (200 * 1.26f));
    EXPECT_EQ(s[1], (lo + hi) * 64);
    int peak = 0;
    for (std::size_t i = 0; i < 800; ++i) peak = std::max(peak, std::abs(int(s[i])));
    EXPECT_LE(peak, 28928);
    EXPECT_GT(peak, 20000);
    for (std::size_t i = 800; i < 1440; ++i) ASSERT_EQ(s[i], 0) << "gap sample " << i;
    double p697 = audiotest::goertzel(s, 800, 697), p1209 = audiotest::goertzel(s, 800, 1209);
    for (double other : {770.0, 852.0, 941.0, 1336.0, 1477.0, 1633.0}) {
        EXPECT_GT(p697, 50 * audiotest::goertzel(s, 800, other));
        EXPECT_GT(p1209, 50 * audiotest::goertzel(s, 800, other));
    }
}

TEST(ToneSynthesis, EveryKeyDecodesBackAndLengthsFollowTheString) {
    const std::string keys = "0123456789*#ABCD";
    CToneVoice all(keys, kToneMs, kGapMs, kAmplitude, kTwist);
    EXPECT_EQ(detect_keys(all.samples(), all.byte_length() / 2), keys);
    CToneVoice lower("abcd", kToneMs, kGapMs, kAmplitude, kTwist);
    EXPECT_EQ(detect_keys(lower.samples(), lower.byte_length() / 2), "ABCD");

    struct Row { const char* digits; std::size_t ms; };
    const Row rows[] = {{"", 0}, {"5", 180}, {"12x3", 2 * 180 + 1000 + 180}, {",", 1000}, {"#,,*", 180 + 2000 + 180}};
    for (auto r : rows) {
        CToneVoice v(r.digits, kToneMs, kGapMs, kAmplitude, kTwist);
        EXPECT_EQ(v.byte_length(), r.ms * 16) << r.digits;
        EXPECT_EQ(v.byte_length() % 320, 0u);
    }
}

namespace {

class Player : public AudioPlayDevice {
public:
    Player(MemoryPort* p, LogFn log) : AudioPlayDevice(p, std::move(log)) {}
    ~Player() override { wavClose(); }
    std::atomic<int> state{3};
    std::atomic<int> ends{0};

protected:
    void handle_call_end() override { ++ends; }
    int current_line_state() override { return state; }
};

struct PlayFixture : ::testing::Test {
    MemoryPort port;
    std::mutex lm;
    std::vector<std::string> lines;
    std::unique_ptr<Player> player;
    void SetUp() override {
        port.add("USB Audio Device", Direction::playback);
        player = std::make_unique<Player>(&port, [this](int, const std::string& t) {
            std::lock_guard lk(lm);
            lines.push_back(t);
        });
        ASSERT_TRUE(player->wavOpen("USB Audio Device", 0));
    }
    qv::audio::MemoryPlaybackSink& sink() { return port.playback("USB Audio Device"); }
    // Completes frames one at a time until nothing is pending.
    void drain() {
        while (sink().complete(1) == 1) {
        }
    }
    bool logged(const std::string& part) {
        std::lock_guard lk(lm);
        return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
    }
};

std::vector<std::uint8_t> expected_audio(std::initializer_list<const char*> strings) {
    std::vector<std::uint8_t> out(320, 0);  // the one silent frame ahead of the tones
    for (auto s : strings) {
        CToneVoice v(s, kToneMs, kGapMs, kAmplitude, kTwist);
        out.insert(out.end(), v.bytes(), v.bytes() + v.byte_length());
    }
    return out;
}

}  // namespace

TEST_F(PlayFixture, SendingPrimesHalfTheVoiceThenFeedsOnCompletion) {
    ASSERT_EQ(player->senddtmf("1234"), 0);  // 36 frames: 18 primed after the silent one
    EXPECT_EQ(sink().pending(), 1u + 18u);
    EXPECT_EQ(player->ends.load(), 0);
    drain();
    EXPECT_EQ(sink().written(), expected_audio({"1234"}));
    EXPECT_EQ(player->ends.load(), 1);
    EXPECT_FALSE(player->dtmf_active());
    EXPECT_EQ(detect_keys(sink().written()), "1234");
}

TEST_F(PlayFixture, PrimingStopsAtFiftyInFlight) {
    ASSERT_EQ(player->senddtmf("1,,,,"), 0);  // 209 frames: half is beyond a full ring
    EXPECT_EQ(sink().pending(), 50u);
    drain();
    EXPECT_EQ(sink().max_pending(), 50u);
    EXPECT_EQ(sink().written(), expected_audio({"1,,,,"}));
    EXPECT_EQ(player->ends.load(), 1);
}

TEST_F(PlayFixture, SecondStringQueuesAndFollowsWithoutExtraGap) {
    ASSERT_EQ(player->senddtmf("12"), 0);
    ASSERT_EQ(player->senddtmf("#9"), 0);
    drain();
    EXPECT_EQ(sink().written(), expected_audio({"12", "#9"}));
    EXPECT_EQ(detect_keys(sink().written()), "12#9");
    EXPECT_EQ(player->ends.load(), 1);
}

TEST_F(PlayFixture, GoingOnHookMidSendEndsOnceAndLateCompletionsAreIgnored) {
    ASSERT_EQ(player->senddtmf("123456"), 0);
    ASSERT_EQ(player->senddtmf("78"), 0);
    sink().complete(3);
    player->state = 1;
    sink().complete(1);  // sees the line on hook: queue emptied, voice ended
    EXPECT_EQ(player->ends.load(), 1);
    EXPECT_FALSE(player->dtmf_active());
    std::size_t written = sink().frames_written();
    drain();  // headers still at the device come back late
    EXPECT_EQ(player->ends.load(), 1);
    EXPECT_EQ(sink().frames_written(), written);
    // Sending works again once the line is off hook.
    player->state = 3;
    EXPECT_EQ(player->senddtmf("5"), 0);
    drain();
    EXPECT_EQ(player->ends.load(), 2);
}

TEST_F(PlayFixture, NothingCanBeSentOnHookOrClosedAndNothingStaysActive) {
    player->state = 1;
    EXPECT_EQ(player->senddtmf("123"), -1);
    EXPECT_EQ(sink().frames_written(), 0u);
    EXPECT_FALSE(player->dtmf_active());
    player->state = 3;
    EXPECT_EQ(player->senddtmf("4"), 0);  // not stuck behind the refused string
    drain();
    EXPECT_EQ(detect_keys(sink().written()), "4");
    player->wavClose();
    EXPECT_EQ(player->senddtmf("5"), -1);
    EXPECT_FALSE(player->dtmf_active());
    EXPECT_EQ(player->senddtmf(std::string(AudioPlayDevice::kMaxDigits + 1, '1')), -1);
}

TEST_F(PlayFixture, OpenTakesOnlyTheExactName) {
    port.add("2- USB Audio Device", Direction::playback);
    for (const char* name : {"USB Audio", "USB Audio Device)", "", "usb audio device"}) {
        lines.clear();
        EXPECT_FALSE(player->wavOpen(name, 1)) << name;
        EXPECT_TRUE(logged("cant find the play device")) << name;
    }
    EXPECT_EQ(player->play_log_name(), "play.1");
    EXPECT_TRUE(player->wavOpen("2- USB Audio Device", 2));
    port.fail_open(true);
    EXPECT_FALSE(player->wavOpen("USB Audio Device", 2));
}

TEST_F(PlayFixture, CloseWhileCompletionsRunQueuesNothingMore) {
    sink().set_auto_complete(true);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(player->wavOpen("USB Audio Device", 0));
        player->senddtmf("123456789");
        std::this_thread::yield();
        player->wavClose();
        std::size_t n = sink().frames_written();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sink().frames_written(), n);
        EXPECT_FALSE(player->dtmf_active());
    }
    sink().set_auto_complete(false);
}
