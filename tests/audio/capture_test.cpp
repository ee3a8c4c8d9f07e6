#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "linebox/audio/mic_device.hpp"
#include "qv/audio/memory_port.hpp"

using namespace linebox::audio;
using qv::audio::Direction;
using qv::audio::MemoryPort;

namespace {

template <class Base>
class Mic : public Base {
public:
    Mic(MemoryPort* p, LogFn log) : Base(p, std::move(log)) {}
    ~Mic() override { this->mic_close(); }
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> frames;
    std::atomic<bool> in_callback{false};
    std::atomic<bool> closed_seen{false};

protected:
    bool handle_record_wave(const std::uint8_t* f, std::size_t n) override {
        in_callback = true;
        {
            std::lock_guard lk(m);
            frames.emplace_back(f, f + n);
        }
        in_callback = false;
        return true;
    }
};

std::vector<std::int16_t> counter(std::size_t n, int start = 0) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(start + int(i));
    return v;
}

template <class T>
struct CaptureTest : ::testing::Test {
    MemoryPort port;
    std::vector<std::string> lines;
    std::unique_ptr<Mic<T>> mic;
    void SetUp() override {
        port.add("USB Audio Device", Direction::capture);
        mic = std::make_unique<Mic<T>>(&port, [this](int, const std::string& t) { lines.push_back(t); });
    }
    qv::audio::MemoryCaptureSource& src() { return port.capture("USB Audio Device"); }
};

using Flavours = ::testing::Types<AudioMicDevice, Vista_audio>;
TYPED_TEST_SUITE(CaptureTest, Flavours);

}  // namespace

TYPED_TEST(CaptureTest, OddPacketSizesArriveAsWholeFramesInOrder) {
    ASSERT_TRUE(this->mic->mic_open("USB Audio Device", 1));
    EXPECT_EQ(this->mic->mic_log_name(), "mic.1");
    ASSERT_TRUE(this->mic->mic_start_record());
    ASSERT_TRUE(this->mic->mic_start_record());  // twice: still one stream
    auto pcm = counter(500 * 160);
    const std::size_t sizes[] = {160, 80, 37, 241, 1, 480, 159};
    std::size_t at = 0, k = 0;
    while (at < pcm.size()) {
        std::size_t n = std::min(sizes[k++ % 7], pcm.size() - at);
        this->src().push(reinterpret_cast<const std::uint8_t*>(pcm.data() + at), n * 2);
        at += n;
    }
    ASSERT_TRUE(this->src().wait_drained());
    std::lock_guard lk(this->mic->m);
    ASSERT_EQ(this->mic->frames.size(), 500u);
    for (std::size_t f = 0; f < 500; ++f) {
        ASSERT_EQ(this->mic->frames[f].size(), 320u);
        const auto* s = reinterpret_cast<const std::int16_t*>(this->mic->frames[f].data());
        for (std::size_t i = 0; i < 160; ++i) ASSERT_EQ(s[i], static_cast<std::int16_t>(f * 160 + i)) << f;
    }
}

TYPED_TEST(CaptureTest, NothingAfterStopAndStartRestarts) {
    ASSERT_TRUE(this->mic->mic_open("USB Audio Device", 0));
    ASSERT_TRUE(this->mic->mic_start_record());
    auto a = counter(160 * 3);
    this->src().push_samples(a.data(), a.size(), 160);
    ASSERT_TRUE(this->src().wait_drained());
    this->mic->mic_stop_record();
    auto b = counter(160 * 4, 1000);
    this->src().push_samples(b.data(), b.size(), 160);
    EXPECT_FALSE(this->src().streaming());
    EXPECT_EQ(this->mic->frames.size(), 3u);
    ASSERT_TRUE(this->mic->mic_start_record());  // a real restart: the waiting packets flow
    ASSERT_TRUE(this->src().wait_drained());
    EXPECT_EQ(this->mic->frames.size(), 7u);
    // A silent packet is dropped.
    this->src().push(reinterpret_cast<const std::uint8_t*>(b.data()), 320, true);
    ASSERT_TRUE(this->src().wait_drained());
    EXPECT_EQ(this->mic->frames.size(), 7u);
    this->mic->mic_close();
    EXPECT_FALSE(this->mic->mic_is_open());
    this->src().push(reinterpret_cast<const std::uint8_t*>(b.data()), 320);
    EXPECT_EQ(this->mic->frames.size(), 7u);
}

TYPED_TEST(CaptureTest, CloseWhileDeliveringIsSafe) {
    auto pcm = counter(160 * 50);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(this->mic->mic_open("USB Audio Device", 0));
        ASSERT_TRUE(this->mic->mic_start_record());
        this->src().push_samples(pcm.data(), pcm.size(), 97);
        this->mic->mic_close();
        EXPECT_FALSE(this->mic->in_callback.load());
    }
}

TYPED_TEST(CaptureTest, EmptyUnknownOrFailingNamesAreRefused) {
    EXPECT_FALSE(this->mic->mic_open("", 0));  // never "the first device"
    EXPECT_FALSE(this->mic->mic_open("Webcam Mic", 0));
    EXPECT_FALSE(this->mic->mic_is_open());
    this->lines.clear();
    this->port.fail_open(true);
    EXPECT_FALSE(this->mic->mic_open("USB Audio Device", 0));
    EXPECT_FALSE(this->mic->mic_start_record());
}

TEST(CaptureNames, EachFlavourMatchesByItsOwnRule) {
    struct Row { const char* stored; const char* device; bool wave_path; bool endpoint_path; };
    const Row rows[] = {
        {"USB Audio Device", "USB Audio Device", true, true},
        {"USB Audio Device (2)", "USB Audio Device (2)", true, true},
        {"Lb7720A Tlink) x", "Lb7720A Tlink) y", true, false},  // equal up to the first ")"
        {"USB Audio", "USB Audio Device", true, false},         // contained
        {"usb audio device", "USB Audio Device", false, false},
        {"", "USB Audio Device", false, false},
    };
    for (auto r : rows) {
        MemoryPort port;
        port.add(r.device, Direction::capture);
        Mic<AudioMicDevice> wave(&port, {});
        Mic<Vista_audio> ep(&port, {});
        EXPECT_EQ(wave.mic_open(r.stored, 0), r.wave_path) << r.stored << " / " << r.device;
        EXPECT_EQ(ep.mic_open(r.stored, 0), r.endpoint_path) << r.stored << " / " << r.device;
    }
    // The stored name stays cut at ")".
    MemoryPort port;
    port.add("Lb7720A Tlink) y", Direction::capture);
    Mic<AudioMicDevice> wave(&port, {});
    ASSERT_TRUE(wave.mic_open("Lb7720A Tlink) x", 0));
    EXPECT_EQ(wave.audio_device_name(), "Lb7720A Tlink");
}
