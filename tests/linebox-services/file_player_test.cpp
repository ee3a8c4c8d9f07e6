// File playback into the line: files made by sox and lame (or written here) are played into
// an in-memory playback endpoint; the events come through the player's descriptor to a read
// loop that polls it together with another descriptor, as the box's read thread does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "linebox/services/file_player.hpp"
#include "qv/audio/memory_port.hpp"
#include "qv/text.hpp"
#include "test_util.hpp"

using namespace linebox::services;
using namespace lbs_test;
using qv::audio::Direction;

namespace {

const std::string kBox = "USB Audio Device";

// Polls the player's event descriptor and a pipe (standing in for the HID handle) on its
// own thread; every taken event code is kept.
class ReadLoop {
public:
    explicit ReadLoop(FilePlayer& p) : p_(p) {
        if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
        t_ = std::thread([this] { loop(); });
    }
    ~ReadLoop() {
        char q = 'q';
        [[maybe_unused]] ssize_t n = ::write(pipe_[1], &q, 1);
        t_.join();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    // Waits (bounded) for `n` events.
    std::vector<int> wait(std::size_t n, int ms = 10000) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return codes_.size() >= n; });
        return codes_;
    }
    std::vector<int> codes() {
        std::lock_guard lk(m_);
        return codes_;
    }

private:
    void loop() {
        for (;;) {
            pollfd fds[2] = {{p_.event_fd(), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, 1000) < 0) return;
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                int code;
                while (p_.take_event(code)) {
                    std::lock_guard lk(m_);
                    codes_.push_back(code);
                    cv_.notify_all();
                }
            }
        }
    }
    FilePlayer& p_;
    int pipe_[2];
    std::thread t_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> codes_;
};

struct FilePlayerTest : ::testing::Test {
    TempDir dir;
    qv::audio::MemoryPort port;
    std::vector<std::string> lines;
    std::mutex lm;
    FilePlayer player{&port, [this](int, const std::string& t) {
                          std::lock_guard lk(lm);
                          lines.push_back(t);
                      }};
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        port.add("Built-in Output", Direction::playback);
        port.add(kBox, Direction::playback);
        ASSERT_EQ(player.init(), 0);
        player.set_play_device_name(kBox);
    }
    qv::audio::MemoryPlaybackSink& sink() { return port.playback(kBox); }
    bool logged(const std::string& text) {
        std::lock_guard lk(lm);
        for (auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Waits (bounded) until the sink holds at least n frames.
    bool frames_reach(std::size_t n) {
        for (int i = 0; i < 1000 && sink().frames_written() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sink().frames_written() >= n;
    }
};

std::vector<std::int16_t> ramp(std::size_t n, int step) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((static_cast<int>(i) * step) % 30000 - 15000);
    return s;
}

// Sign changes per second of a mono 8 kHz signal (a 440 Hz tone gives about 880).
double crossings_per_second(const std::vector<std::int16_t>& s) {
    int n = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
    return n * 8000.0 / static_cast<double>(s.size());
}

}  // namespace

TEST_F(FilePlayerTest, LinePcmFilePlaysUnchangedAndCompletesThroughTheDescriptor) {
    // 1.5 s plus 37 samples: the last frame is padded with silence.
    auto samples = ramp(12037, 7);
    ASSERT_TRUE(write_wav(dir.file("a.wav"), samples, 8000, 1));
    // sox's own reading of the file is what the line must receive.
    ASSERT_EQ(run({"sox", dir.file("a.wav"), "-t", "raw", "-e", "signed", "-b", "16", dir.file("a.raw")}), 0);
    std::ifstream raw(dir.file("a.raw"), std::ios::binary);
    std::vector<std::uint8_t> want((std::istreambuf_iterator<char>(raw)), {});

    sink().set_auto_complete(true);
    ReadLoop reader(player);
    ASSERT_EQ(player.play_file(dir.file("a.wav")), 0);
    EXPECT_EQ(reader.wait(1), std::vector<int>{kMediaComplete});
    EXPECT_TRUE(player.paused());  // a finished file stays paused at its end

    auto got = sink().written();
    ASSERT_EQ(got.size(), 76u * 320u);  // ceil(12037 / 160) frames
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(want.size()), got.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(port.playback("Built-in Output").frames_written(), 0u);
}

TEST_F(FilePlayerTest, OtherFormatsPlayResampledToLineMono) {
    struct Case { const char* name; std::vector<std::vector<std::string>> make; int tolerance; };
    const std::string d = dir.path + "/";
    Case cases[] = {
        {"44.1 kHz stereo", {{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "st.wav", "synth", "2", "sine", "440", "vol", "0.5"}}, 200},
        {"A-law", {{"sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", d + "al.wav", "synth", "2", "sine", "440", "vol", "0.5"}}, 200},
        {"mu-law", {{"sox", "-n", "-r", "8000", "-c", "1", "-e", "mu-law", d + "ul.wav", "synth", "2", "sine", "440", "vol", "0.5"}}, 200},
        {"16 kHz float", {{"sox", "-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", d + "fl.wav", "synth", "2", "sine", "440", "vol", "0.5"}}, 200},
        {"MP3", {{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "src.wav", "synth", "2", "sine", "440", "vol", "0.5"},
                 {"lame", "--quiet", "-b", "64", d + "src.wav", d + "tone.mp3"}}, 1200},
    };
    const char* files[] = {"st.wav", "al.wav", "ul.wav", "fl.wav", "tone.mp3"};
    sink().set_auto_complete(true);
    ReadLoop reader(player);
    std::size_t events = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (auto& argv : c.make) ASSERT_EQ(run(argv), 0) << c.name;
        sink().clear();
        ASSERT_EQ(player.play_file(d + files[i]), 0) << c.name;
        auto codes = reader.wait(++events);
        ASSERT_EQ(codes.size(), events) << c.name;
        EXPECT_EQ(codes.back(), kMediaComplete) << c.name;
        auto s = as_samples(sink().written());
        std::vector<std::int16_t> decoded;
        ASSERT_TRUE(decode_for_line(d + files[i], decoded)) << c.name;
        EXPECT_EQ(s, decoded) << c.name;  // the line gets the decode, frame for frame
        EXPECT_NEAR(static_cast<double>(s.size()), 16000.0, c.tolerance) << c.name;
        EXPECT_NEAR(crossings_per_second(s), 880.0, 880.0 * 0.05) << c.name;
        int peak = 0;
        for (auto v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_NEAR(peak, 16384, 2500) << c.name;  // half scale, mixed to mono without loss
    }
}

TEST_F(FilePlayerTest, RefusedPlaysAnswerMinusOne) {
    std::vector<std::uint8_t> junk(5000);
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::ofstream(dir.file("junk.wav"), std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), 5000);
    std::ofstream(dir.file("text.mp3")) << "not a sound file\n";
    std::ofstream(dir.file("empty.wav"));
    ASSERT_TRUE(write_wav(dir.file("ok.wav"), ramp(800, 3), 8000, 1));
    // A header that promises a rate of zero.
    std::string bad = "RIFF";
    put32(bad, 36);
    bad += "WAVEfmt ";
    put32(bad, 16);
    put16(bad, 1);
    put16(bad, 1);
    put32(bad, 0);
    put32(bad, 0);
    put16(bad, 2);
    put16(bad, 16);
    bad += "data";
    put32(bad, 0);
    std::ofstream(dir.file("rate0.wav"), std::ios::binary) << bad;

    for (const char* f : {"junk.wav", "text.mp3", "empty.wav", "rate0.wav", "missing.wav"}) {
        EXPECT_EQ(player.play_file(dir.file(f)), -1) << f;
        EXPECT_TRUE(logged("cant RenderFile file error=")) << f;
    }
    // 259 UTF-16 units fit, 260 do not; a Chinese character is one unit and three bytes.
    std::string name = dir.path + "/";
    while (qv::utf8_to_utf16(name).size() < 259) name += "\xE9\x9F\xB3";  // U+97F3
    ASSERT_EQ(qv::utf8_to_utf16(name).size(), 259u);
    {
        std::lock_guard lk(lm);
        lines.clear();
    }
    EXPECT_EQ(player.play_file(name), -1);  // tried: there is no such file
    EXPECT_TRUE(logged("cant RenderFile"));
    {
        std::lock_guard lk(lm);
        lines.clear();
    }
    EXPECT_EQ(player.play_file(name + "x"), -1);  // too long: not even tried
    EXPECT_FALSE(logged("cant RenderFile"));

    // The renderer is the endpoint of exactly the paired name: no prefix, no empty name.
    for (const char* paired : {"", "USB Audio", "USB Audio Device 2", "usb audio device"}) {
        player.set_play_device_name(paired);
        EXPECT_EQ(player.play_file(dir.file("ok.wav")), -1) << '"' << paired << '"';
        EXPECT_TRUE(logged("set_directshow_play"));
    }
    EXPECT_EQ(sink().frames_written(), 0u);
    EXPECT_FALSE(sink().is_open());

    // Without the events of an open box every call answers -1.
    FilePlayer closed(&port);
    closed.set_play_device_name(kBox);
    EXPECT_EQ(closed.play_file(dir.file("ok.wav")), -1);
    EXPECT_EQ(closed.pause(), -1);
    EXPECT_EQ(closed.stop(), -1);
}

TEST_F(FilePlayerTest, SecondFileStopsTheFirstPauseTogglesStopPostsNothing) {
    RealTimeScope real_time;  // this thread completes the frames by hand
    std::vector<std::int16_t> a(8000 * 5, 1111), b(1600, -2222);
    ASSERT_TRUE(write_wav(dir.file("a.wav"), a, 8000, 1));
    ASSERT_TRUE(write_wav(dir.file("b.wav"), b, 8000, 1));
    ReadLoop reader(player);

    ASSERT_EQ(player.play_file(dir.file("a.wav")), 0);
    ASSERT_TRUE(frames_reach(FilePlayer::kAhead));  // the device holds kAhead frames, no more
    sink().complete(3);
    ASSERT_TRUE(frames_reach(FilePlayer::kAhead + 3));

    // Pause: nothing more is fed while frames complete; the second pause resumes.
    EXPECT_EQ(player.pause(), 0);
    EXPECT_TRUE(player.paused());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::size_t held = sink().frames_written();
    sink().complete(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink().frames_written(), held);
    EXPECT_EQ(player.pause(), 0);
    EXPECT_FALSE(player.paused());
    ASSERT_TRUE(frames_reach(held + 5));

    // The second file: the first's frames stop, the second's follow, never mixed.
    std::size_t before = sink().frames_written();
    ASSERT_EQ(player.play_file(dir.file("b.wav")), 0);
    EXPECT_FALSE(player.paused());
    sink().set_auto_complete(true);
    EXPECT_EQ(reader.wait(1), std::vector<int>{kMediaComplete});
    auto s = as_samples(sink().written());
    ASSERT_EQ(s.size(), (before + 10) * 160);
    EXPECT_TRUE(std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(before * 160), [](std::int16_t v) { return v == 1111; }));
    EXPECT_TRUE(std::all_of(s.begin() + static_cast<std::ptrdiff_t>(before * 160), s.end(), [](std::int16_t v) { return v == -2222; }));

    // Stop ends a playback without an event of its own (the device holds its frames, so the
    // file cannot run to its end first).
    sink().set_auto_complete(false);
    ASSERT_EQ(player.play_file(dir.file("a.wav")), 0);
    EXPECT_EQ(player.stop(), 0);
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.stop(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reader.codes().size(), 1u);
}

TEST_F(FilePlayerTest, DeviceThatTakesNoFrameEndsTheFileWithAnError) {
    // The endpoint never gives frames back: after the stall time (scaled) the file aborts.
    ASSERT_TRUE(write_wav(dir.file("a.wav"), std::vector<std::int16_t>(8000, 5), 8000, 1));
    ReadLoop reader(player);
    ASSERT_EQ(player.play_file(dir.file("a.wav")), 0);
    EXPECT_EQ(reader.wait(1), std::vector<int>{kMediaErrorAbort});
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(sink().frames_written(), static_cast<std::size_t>(FilePlayer::kAhead));
}

TEST(MediaEventsTest, DescriptorReadableWhileEventsWait) {
    MediaEvents ev;
    ASSERT_TRUE(ev.valid());
    EXPECT_FALSE(readable(ev.fd(), 0));
    ev.post(kMediaComplete, 7);
    ev.post(kMediaErrorAbort, 8);
    int code = 0;
    std::uint64_t cookie = 0;
    ASSERT_TRUE(readable(ev.fd(), 0));
    ASSERT_TRUE(ev.take(code, &cookie));
    EXPECT_EQ(code, kMediaComplete);
    EXPECT_EQ(cookie, 7u);
    ASSERT_TRUE(readable(ev.fd(), 0));
    ASSERT_TRUE(ev.take(code, &cookie));
    EXPECT_EQ(code, kMediaErrorAbort);
    EXPECT_FALSE(readable(ev.fd(), 0));
    EXPECT_FALSE(ev.take(code));
}

TEST_F(FilePlayerTest, PlayPauseAndStopFromSeveralThreadsKeepOneLock) {
    // Callers race play, pause and stop while the read loop takes events and the endpoint
    // completes frames on its own thread: no call blocks for good, nothing is torn (TSan).
    ASSERT_TRUE(write_wav(dir.file("a.wav"), ramp(4000, 11), 8000, 1));
    sink().set_auto_complete(true);
    ReadLoop reader(player);
    std::atomic<int> failures{0};
    auto worker = [&](int kind) {
        for (int i = 0; i < 40; ++i) {
            int r = kind == 0 ? player.play_file(dir.file("a.wav")) : kind == 1 ? player.pause() : player.stop();
            if (r != 0) ++failures;
        }
    };
    std::thread a(worker, 0), b(worker, 1), c(worker, 2);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    // Whatever state the race left, a new play runs to its end.
    std::size_t before = reader.codes().size();
    ASSERT_EQ(player.play_file(dir.file("a.wav")), 0);
    auto codes = reader.wait(before + 1);
    ASSERT_GT(codes.size(), before);
    EXPECT_EQ(codes.back(), kMediaComplete);
}
