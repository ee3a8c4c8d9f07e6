// The ALSA back end against a private configuration: every "plughw" PCM is a file PCM over
// the null device, so capture reads a prepared file and playback writes one. No sound card
// is needed, and nothing here paces in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "audio_test_util.hpp"
#include "linebox/audio/mic_device.hpp"
#include "qv/audio/alsa_port.hpp"

using namespace linebox::audio;
using qv::audio::Direction;

namespace {

struct FixedCards : qv::audio::CardSource {
    std::vector<qv::audio::Card> cards() override {
        return {{"Cap", "USB Audio Device", true, false}, {"Play", "USB Audio Device", false, true}};
    }
};

struct AlsaFixture : ::testing::Test {
    qvtest::TempDir tmp{"qv-audio"};
    std::string dir;
    std::vector<std::int16_t> input;
    void SetUp() override {
        dir = tmp.path();
        ASSERT_FALSE(dir.empty());
        input.resize(160 * 120);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int16_t>(i * 7);
        std::ofstream(dir + "/in.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * 2));
        std::ofstream(dir + "/asound.conf") << "pcm.null { type null }\n"
                                               "pcm.plughw {\n"
                                               "  @args [ CARD DEV ]\n"
                                               "  @args.CARD { type string }\n"
                                               "  @args.DEV { type integer default 0 }\n"
                                               "  type file\n"
                                               "  slave.pcm \"null\"\n"
                                               "  file { @func concat strings [ \""
                                            << dir << "/out-\" $CARD \".raw\" ] }\n"
                                                      "  infile \""
                                            << dir << "/in.raw\"\n"
                                                      "  format \"raw\"\n"
                                                      "}\n";
        setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
    }
};

class Mic : public Vista_audio {
public:
    using Vista_audio::Vista_audio;
    ~Mic() override { mic_close(); }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint8_t> got;

protected:
    bool handle_record_wave(const std::uint8_t* f, std::size_t n) override {
        std::lock_guard lk(m);
        got.insert(got.end(), f, f + n);
        cv.notify_all();
        return true;
    }
};

}  // namespace

TEST_F(AlsaFixture, CaptureReadsTheCardsStreamInFrames) {
    qv::audio::AlsaPort port(std::make_unique<FixedCards>(), std::make_unique<qv::audio::FakeMixer>());
    Mic mic(&port, {});
    ASSERT_TRUE(mic.mic_open("USB Audio Device", 0)) << port.last_error();
    ASSERT_TRUE(mic.mic_start_record());
    {
        std::unique_lock lk(mic.m);
        ASSERT_TRUE(mic.cv.wait_for(lk, std::chrono::seconds(10), [&] { return mic.got.size() >= 100 * 320; }));
    }
    mic.mic_close();
    ASSERT_EQ(mic.got.size() % 320, 0u);
    auto s = audiotest::as_samples(mic.got);
    for (std::size_t i = 0; i < 100 * 160; ++i) ASSERT_EQ(s[i], input[i]) << i;
}

TEST_F(AlsaFixture, PlaybackWritesEveryFrameAndReturnsItsTag) {
    qv::audio::AlsaPort port(std::make_unique<FixedCards>(), std::make_unique<qv::audio::FakeMixer>());
    EXPECT_EQ(port.open_playback("Nothing", {}), nullptr);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uintptr_t> tags;
    auto out = port.open_playback("USB Audio Device", [&](std::uintptr_t t) {
        std::lock_guard lk(m);
        tags.push_back(t);
        cv.notify_all();
    });
    ASSERT_NE(out, nullptr) << port.last_error();
    for (std::uintptr_t f = 0; f < 40; ++f)
        ASSERT_TRUE(out->write(reinterpret_cast<const std::uint8_t*>(input.data() + f * 160), 320, f + 100));
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return tags.size() == 40; }));
    }
    out.reset();
    for (std::uintptr_t f = 0; f < 40; ++f) EXPECT_EQ(tags[f], f + 100);
    auto written = audiotest::read_bytes(dir + "/out-Play.raw");
    ASSERT_GE(written.size(), 40u * 320);
    EXPECT_EQ(std::memcmp(written.data(), input.data(), 40 * 320), 0);
}

TEST_F(AlsaFixture, MuteGoesToTheCardsSwitch) {
    auto mixer = std::make_unique<qv::audio::FakeMixer>();
    auto* mx = mixer.get();
    qv::audio::AlsaPort port(std::make_unique<FixedCards>(), std::move(mixer));
    bool muted = true;
    ASSERT_TRUE(port.get_mute("USB Audio Device", Direction::capture, muted));
    EXPECT_FALSE(muted);
    ASSERT_TRUE(port.set_mute("USB Audio Device", Direction::capture, true));
    EXPECT_FALSE(mx->is_on("Cap", Direction::capture));
    EXPECT_TRUE(mx->is_on("Play", Direction::playback));
    ASSERT_TRUE(port.set_mute("USB Audio Device", Direction::capture, false));
    EXPECT_TRUE(mx->is_on("Cap", Direction::capture));
    EXPECT_FALSE(port.set_mute("Missing", Direction::capture, true));
    mx->fail(true);
    EXPECT_FALSE(port.set_mute("USB Audio Device", Direction::playback, true));
}

TEST_F(AlsaFixture, SystemCardsAndMixerAnswerWithoutHardware) {
    // No card is present here: the real lister finds none and the real mixer fails cleanly.
    qv::audio::AlsaPort port;
    for (auto& e : port.endpoints(Direction::capture)) EXPECT_FALSE(e.name.empty());
    EXPECT_FALSE(port.set_mute("No Such Card", Direction::capture, true));
    EXPECT_EQ(port.open_capture("No Such Card", {}), nullptr);
}
