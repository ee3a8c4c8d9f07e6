// One writer per playback endpoint: sources are summed frame by frame, each gets its own
// frames back, and the real DTMF player and the file player share the box's endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "linebox/audio/play_device.hpp"
#include "linebox/services/file_player.hpp"
#include "linebox/services/playback_mixer.hpp"
#include "linebox/services/port_ref.hpp"
#include "qv/audio/memory_port.hpp"
#include "test_util.hpp"

using namespace linebox::services;
using qv::audio::Direction;

namespace {

const std::string kBox = "USB Audio Device";

std::vector<std::uint8_t> frame_of(std::int16_t v) {
    std::vector<std::int16_t> s(160, v);
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    return std::vector<std::uint8_t>(b, b + 320);
}

struct Tags {
    std::mutex m;
    std::vector<std::uintptr_t> got;
    qv::audio::DoneFn fn() {
        return [this](std::uintptr_t t) {
            std::lock_guard lk(m);
            got.push_back(t);
        };
    }
    std::vector<std::uintptr_t> get() {
        std::lock_guard lk(m);
        return got;
    }
};

// The DTMF player of the box on an off-hook line, counting its end-of-sending calls.
class Dialer : public linebox::audio::AudioPlayDevice {
public:
    explicit Dialer(qv::audio::Port* p) : AudioPlayDevice(p) {}
    ~Dialer() override { wavClose(); }
    std::atomic<int> ends{0};

protected:
    void handle_call_end() override { ++ends; }
    int current_line_state() override { return 3; }
};

}  // namespace

TEST(PlaybackMixerTest, SourcesAreSummedAndGetTheirOwnFramesBack) {
    qv::audio::MemoryPort port;
    port.add(kBox, Direction::playback);
    auto& sink = port.playback(kBox);
    auto mixer = std::make_shared<PlaybackMixer>(port, kBox);
    Tags ta, tb;
    auto a = mixer->open_source(ta.fn());
    auto b = mixer->open_source(tb.fn());
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(sink.is_open());

    auto f1000 = frame_of(1000), f30000 = frame_of(30000), fm30000 = frame_of(-30000);
    auto drain = [&] {
        while (sink.complete(1) == 1) {
        }
    };
    // The first three frames go to the endpoint at once; what comes while it is full waits
    // and is summed with what the other source queued meanwhile.
    for (std::uintptr_t t = 1; t <= 5; ++t) ASSERT_TRUE(a->write(f1000.data(), 320, t));
    EXPECT_EQ(sink.pending(), PlaybackMixer::kInFlight);
    ASSERT_TRUE(b->write(f30000.data(), 320, 101));
    ASSERT_TRUE(b->write(fm30000.data(), 320, 102));
    ASSERT_TRUE(b->write(f1000.data(), 100, 103));  // a short write is padded with silence
    EXPECT_FALSE(b->write(f1000.data(), 322, 104));
    EXPECT_EQ(sink.pending(), PlaybackMixer::kInFlight);
    drain();
    auto out = lbs_test::as_samples(sink.written());
    ASSERT_EQ(out.size(), 6u * 160u);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[3 * 160], 31000);
    EXPECT_EQ(out[4 * 160], -29000);
    EXPECT_EQ(out[5 * 160], 1000);
    EXPECT_EQ(out[5 * 160 + 50], 0);
    EXPECT_EQ(ta.get(), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(tb.get(), (std::vector<std::uintptr_t>{101, 102, 103}));
    EXPECT_LE(sink.max_pending(), PlaybackMixer::kInFlight);

    // Sums beyond 16 bits are clipped.
    sink.clear();
    for (std::uintptr_t t = 1; t <= 3; ++t) ASSERT_TRUE(a->write(f1000.data(), 320, t));
    ASSERT_TRUE(a->write(f30000.data(), 320, 6));
    ASSERT_TRUE(b->write(f30000.data(), 320, 105));
    ASSERT_TRUE(a->write(fm30000.data(), 320, 7));
    ASSERT_TRUE(b->write(fm30000.data(), 320, 106));
    drain();
    out = lbs_test::as_samples(sink.written());
    ASSERT_EQ(out.size(), 5u * 160u);
    EXPECT_EQ(out[3 * 160], 32767);
    EXPECT_EQ(out[4 * 160], -32768);

    // A reset source loses what it queued and hears of nothing in flight; the other goes on.
    sink.clear();
    for (std::uintptr_t t = 10; t < 16; ++t) ASSERT_TRUE(a->write(f1000.data(), 320, t));
    for (std::uintptr_t t = 110; t < 116; ++t) ASSERT_TRUE(b->write(f30000.data(), 320, t));
    a->reset();
    drain();
    out = lbs_test::as_samples(sink.written());
    ASSERT_EQ(out.size(), 9u * 160u);
    EXPECT_EQ(out[0], 1000);        // a's, at the endpoint before the reset
    EXPECT_EQ(out[3 * 160], 30000);  // b alone after it
    EXPECT_EQ(ta.get().back(), 7u);
    EXPECT_EQ(tb.get().back(), 115u);

    // The endpoint stays open while any source does.
    a.reset();
    EXPECT_TRUE(sink.is_open());
    b.reset();
    EXPECT_FALSE(sink.is_open());
    EXPECT_EQ(mixer->sources(), 0u);
}

TEST(PlaybackMixerTest, MixingPortSharesOneWriterAndFailsLikeThePortBelow) {
    qv::audio::MemoryPort port;
    port.add(kBox, Direction::playback);
    MixingPort mix(port);
    EXPECT_EQ(mix.endpoints(Direction::playback).size(), 1u);
    EXPECT_EQ(mix.open_playback("Other", {}), nullptr);
    Tags ta, tb;
    auto a = mix.open_playback(kBox, ta.fn());
    auto b = mix.open_playback(kBox, tb.fn());
    ASSERT_TRUE(a && b);
    auto f = frame_of(7);
    a->write(f.data(), 320, 1);
    b->write(f.data(), 320, 2);
    port.playback(kBox).complete(2);
    // With two openings of the port itself the first would have lost its completions.
    EXPECT_EQ(ta.get(), std::vector<std::uintptr_t>{1});
    EXPECT_EQ(tb.get(), std::vector<std::uintptr_t>{2});
    a.reset();
    b.reset();
    // Opened again after the last source closed.
    auto c = mix.open_playback(kBox, ta.fn());
    ASSERT_TRUE(c);
    EXPECT_TRUE(port.playback(kBox).is_open());
}

TEST(PlaybackMixerTest, DtmfTonesAndAFilePlayTogetherThroughOneWriter) {
    lbs_test::RealTimeScope real_time;  // this thread is the device
    lbs_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const int file_frames = 50;
    ASSERT_TRUE(lbs_test::write_wav(dir.file("a.wav"), std::vector<std::int16_t>(file_frames * 160, 1000), 8000, 1));

    qv::audio::MemoryPort port;
    port.add(kBox, Direction::playback);
    auto& sink = port.playback(kBox);
    MixingPort mix(port);
    Dialer dialer(&mix);
    ASSERT_TRUE(dialer.wavOpen(kBox, 0));
    FilePlayer player(&mix);
    ASSERT_EQ(player.init(), 0);
    player.set_play_device_name(kBox);

    ASSERT_EQ(player.play_file(dir.file("a.wav")), 0);
    for (int i = 0; i < 2000 && sink.frames_written() < PlaybackMixer::kInFlight; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dialer.senddtmf("1"), 0);

    // Play the line out frame by frame until both sources are done.
    int code = 0;
    bool complete = false;
    for (int i = 0; i < 4000 && !(complete && dialer.ends.load() == 1); ++i) {
        // Paced like a device, so that the player's thread keeps its frames queued.
        sink.complete(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!complete && player.take_event(code)) complete = true;
    }
    ASSERT_TRUE(complete);
    EXPECT_EQ(code, kMediaComplete);
    EXPECT_EQ(dialer.ends.load(), 1);
    EXPECT_LE(sink.max_pending(), PlaybackMixer::kInFlight);

    // The key's ten frames (one silent, nine of tone) rode on the file's fifty, summed: a
    // frame the file had not queued in time goes out with the tone alone.
    auto out = lbs_test::as_samples(sink.written());
    EXPECT_GE(out.size(), static_cast<std::size_t>(file_frames) * 160);
    EXPECT_LT(out.size(), static_cast<std::size_t>(file_frames + 10) * 160);
    linebox::audio::CToneVoice voice("1", linebox::audio::kToneMs, linebox::audio::kGapMs,
                                     linebox::audio::kAmplitude, linebox::audio::kTwist);
    long long want = 1000LL * file_frames * 160;
    for (std::size_t i = 0; i < voice.byte_length() / 2; ++i) want += voice.samples()[i];
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0LL), want);
    long long energy = 0;
    for (auto v : out) energy += std::llabs(v - 1000);
    EXPECT_GT(energy, 0);
}

TEST(PlaybackMixerTest, SystemPortIsLookedUpWhenTheMixerOpens) {
    // The mixer exists before the test's port is put in place, as a device's does.
    MixingPort mix(port_or_system(nullptr));
    qv::audio::MemoryPort port;
    port.add(kBox, Direction::playback);
    qv::audio::set_system_port(&port);
    auto a = mix.open_playback(kBox, {});
    ASSERT_NE(a, nullptr);
    auto f = frame_of(3);
    EXPECT_TRUE(a->write(f.data(), 320, 1));
    EXPECT_EQ(port.playback(kBox).frames_written(), 1u);
    EXPECT_EQ(mix.endpoints(Direction::playback).size(), 1u);
    a.reset();
    qv::audio::set_system_port(nullptr);
    qv::audio::MemoryPort given;
    EXPECT_EQ(&port_or_system(&given), &given);
}
