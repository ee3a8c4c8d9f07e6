#include <gtest/gtest.h>
#include <signal.h>
#include <spandsp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../audio/audio_test_util.hpp"
#include "linebox/audio/g711.hpp"
#include "linebox/audio/recorder.hpp"

using namespace linebox::audio;
using audiotest::le16;
using audiotest::le32;

namespace {

// Counts the capture starts and stops and keeps a copy of each stream block. The counters are
// atomic and the vectors locked because write_wav may run on a capture thread while the test
// thread starts and stops recordings.
struct Host : RecorderHost {
    std::atomic<int> mode{0}, rings{0};
    std::atomic<int> starts{0}, stops{0};
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> voice;
    std::vector<std::string> lines;
    std::function<void()> on_voice;
    int work_mode() override { return mode; }
    int ring_count() override { return rings; }
    void start_capture() override { ++starts; }
    void stop_capture() override { ++stops; }
    void voice_data(const std::uint8_t* b, std::size_t n) override {
        {
            std::lock_guard lk(m);
            voice.emplace_back(b, b + n);
        }
        // Called after the lock is released. The callback may stop the recorder, and a log call
        // made on the same thread during that stop would lock m a second time, which a std::mutex
        // does not allow.
        if (on_voice) on_voice();
    }
    void log(int, const std::string& t) override {
        std::lock_guard lk(m);
        lines.push_back(t);
    }
};

// A frame whose samples carry its number, so order and gaps show in the file.
std::vector<std::uint8_t> numbered(int n) {
    // Sample i of frame n is n * 7 + i. Neighbouring frames share most of their values, so it is
    // the first sample that identifies a frame.
    std::vector<std::int16_t> s(160);
    for (int i = 0; i < 160; ++i) s[i] = static_cast<std::int16_t>(n * 7 + i);
    std::vector<std::uint8_t> b(320);
    std::memcpy(b.data(), s.data(), 320);
    return b;
}
// Undoes numbered(): frame 1500 starts with 10500, and 10500 / 7 is 1500 again.
int number_of(const std::uint8_t* frame) {
    std::int16_t s0;
    std::memcpy(&s0, frame, 2);
    return (static_cast<std::uint16_t>(s0)) / 7;  // frames below 4681 fit
}

struct RecorderTest : ::testing::Test {
    Host host;
    std::unique_ptr<Recorder> rec = std::make_unique<Recorder>(host);
    qvtest::TempDir tmp{"qv-audio"};
    std::string dir = tmp.path();
    // The recorder has to go before the folder it writes into. Member destruction alone would
    // remove tmp first, as it is declared after rec.
    void TearDown() override { rec.reset(); }
    void feed(const std::vector<std::uint8_t>& f) { rec->write_wav(f.data(), f.size()); }
    // The tone is made in one piece and then cut into frames, so its phase runs on across the
    // frame borders. A second call starts a new tone from its beginning.
    void feed_tone(int frames, double hz = 1000, double amp = 8000) {
        auto t = audiotest::tone(std::size_t(frames) * 160, hz, amp);
        for (int f = 0; f < frames; ++f) rec->write_wav(reinterpret_cast<const std::uint8_t*>(t.data() + f * 160), 320);
    }
    // The command must itself write 16-bit samples to the path given as raw. A failed command is
    // noted with EXPECT, since ASSERT can't be used in a function that returns a value.
    std::vector<std::int16_t> decode(const std::string& cmd, const std::string& raw) {
        int st = -1;
        audiotest::run(cmd + " 2>/dev/null", &st);
        EXPECT_EQ(st, 0) << cmd;
        return audiotest::as_samples(audiotest::read_bytes(raw));
    }
};

}  // namespace

TEST(G711, AlawBytesOfTheDefinitionAndTheMuLawTable) {
    struct Row { std::int16_t x; std::uint8_t a; };
    // Magnitudes 0 to 15 share one code, so 15 gives 0xD5 like 0, and 16 is the first to give
    // 0xD4. Negative values differ in the top bit alone. -32768 has no positive counterpart in 16
    // bits and must still land on the loudest code, 0x2A against 0xAA for 32767.
    const Row rows[] = {{0, 0xD5}, {16, 0xD4}, {-1, 0x55}, {-16, 0x54}, {32767, 0xAA}, {-32768, 0x2A}, {15, 0xD5}, {-15, 0x55}};
    for (auto r : rows) EXPECT_EQ(alaw_encode(r.x), r.a) << r.x;
    // The A-law to mu-law conversion against an independent G.711 implementation.
    for (int a = 0; a < 256; ++a) ASSERT_EQ(linebox::audio::alaw_to_ulaw(std::uint8_t(a)), ::alaw_to_ulaw(std::uint8_t(a))) << a;
    // Fixed values for the quietest code of either sign, independent of the library compared
    // above. The namespace is spelled out because both libraries have a function of this name.
    EXPECT_EQ(linebox::audio::alaw_to_ulaw(0xD5), 0xFE);
    EXPECT_EQ(linebox::audio::alaw_to_ulaw(0x55), 0x7E);
}

TEST_F(RecorderTest, SixCodersWriteTheirFilesAndIndependentToolsDecodeTheTone) {
    struct Row {
        int coder;
        // A slack of 0 demands the exact size; otherwise it is the deviation allowed to either
        // side.
        std::size_t size, slack;
        std::size_t header;
        int tag;
        const char* codec;
        const char* probe_format;  // ffprobe input format when the file is headerless
    };
    // 500 frames are ten seconds. Linear keeps all the bytes, 500 * 320 + 58 = 160058, and the two
    // G.711 coders keep half, 500 * 160 + 58 = 80058. G.729 and Speex use 20 bytes a frame, which
    // gives 10000, plus the 72 of the header for Speex.
    const Row rows[] = {
        {kCoderLinear, 160058, 0, 58, 1, "pcm_s16le", ""},
        {kCoderAlaw, 80058, 0, 58, 6, "pcm_alaw", ""},
        {kCoderUlaw, 80058, 0, 58, 7, "pcm_mulaw", ""},
        {kCoderG729, 10000, 0, 0, 0, "g729", "-f g729"},
        {kCoderSpeex, 10072, 0, 72, 0xA109, "speex", ""},
        {kCoderMp3, 10150, 300, 0, 0, "mp3", ""},
    };
    const auto input = audiotest::tone(500 * 160, 1000, 8000);
    for (auto r : rows) {
        SCOPED_TRACE("coder " + std::to_string(r.coder));
        // The dated folder does not exist at the first round, so record_file has to make it.
        const std::string path = dir + "/2026-12-31/c" + std::to_string(r.coder) + ".wav";
        ASSERT_EQ(rec->record_file(path.c_str(), r.coder), 0);
        EXPECT_EQ(rec->file_coder(), r.coder);
        feed_tone(500);
        ASSERT_EQ(rec->stop_record(false), 0);
        auto bytes = audiotest::read_bytes(path);
        if (r.slack == 0)
            ASSERT_EQ(bytes.size(), r.size);
        else
            ASSERT_NEAR(double(bytes.size()), double(r.size), double(r.slack));

        // L is the audio after the header. The RIFF size leaves out the first 8 bytes of the file,
        // hence L + 50 with a header of 58 and L + 64 with one of 72; linear audio of 160000 bytes
        // gives 160050.
        const std::uint32_t L = std::uint32_t(bytes.size() - r.header);
        if (r.header == 58) {
            const unsigned bits = r.tag == 1 ? 16 : 8;
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
            EXPECT_EQ(le32(bytes, 4), L + 50);
            EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
            // A format chunk of 18 bytes starting at 20 puts "fact" at 38 and "data" at 50, so the
            // audio begins at 58.
            EXPECT_EQ(le32(bytes, 16), 18u);
            EXPECT_EQ(le16(bytes, 20), r.tag);
            EXPECT_EQ(le16(bytes, 22), 1);
            EXPECT_EQ(le32(bytes, 24), 8000u);
            EXPECT_EQ(le32(bytes, 28), 8000u * bits / 8);
            EXPECT_EQ(le16(bytes, 32), bits / 8);
            EXPECT_EQ(le16(bytes, 34), bits);
            EXPECT_EQ(le16(bytes, 36), 0);
            EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "fact");
            EXPECT_EQ(le32(bytes, 42), 4u);
            EXPECT_EQ(le32(bytes, 46), L);
            EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 54), "data");
            EXPECT_EQ(le32(bytes, 54), L);
        } else if (r.header == 72) {
            const std::uint8_t extra[14] = {0, 1, 1, 0, 3, 0, 0, 0, 0xF4, 1, 3, 0, 0, 0};
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
            EXPECT_EQ(le32(bytes, 4), L + 64);
            EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
            // 32 is the usual 18 plus the 14 extra bytes compared below. The longer chunk moves
            // "fact" to 52, "data" to 64 and the audio to 72.
            EXPECT_EQ(le32(bytes, 16), 32u);
            EXPECT_EQ(le16(bytes, 20), 0xA109);
            EXPECT_EQ(le16(bytes, 22), 1);
            EXPECT_EQ(le32(bytes, 24), 8000u);
            EXPECT_EQ(le32(bytes, 28), 1000u);
            EXPECT_EQ(le16(bytes, 32), 20);
            EXPECT_EQ(le16(bytes, 34), 16);
            EXPECT_EQ(le16(bytes, 36), 14);
            EXPECT_EQ(std::memcmp(&bytes[38], extra, 14), 0);
            EXPECT_EQ(std::string(bytes.begin() + 52, bytes.begin() + 56), "fact");
            // This chunk counts samples: 20 bytes stand for 160, so each byte counts for 8 and
            // 10000 bytes give 80000.
            EXPECT_EQ(le32(bytes, 60), L * 8);
            EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "data");
            EXPECT_EQ(le32(bytes, 68), L);
        } else if (r.coder == kCoderMp3) {
            ASSERT_GE(bytes.size(), 2u);
            EXPECT_EQ(bytes[0], 0xFF);  // a bare frame stream: no tag ahead of it
            // An MPEG audio frame opens with eleven set bits, which are the whole first byte and
            // the top three bits of this one.
            EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
        }

        // G.729 is written without a header, so ffprobe has to be told the format; the other files
        // must be recognised from their content.
        std::string probe = audiotest::run("ffprobe -v error " + std::string(r.probe_format) + " -i '" + path +
                                           "' -show_entries stream=codec_name,sample_rate -of default=nw=1 2>/dev/null");
        EXPECT_NE(probe.find(std::string("codec_name=") + r.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=8000"), std::string::npos) << probe;

        const std::string raw = path + ".raw";
        std::vector<std::int16_t> out;
        switch (r.coder) {
            case kCoderLinear:
            case kCoderAlaw:
            case kCoderUlaw:
                out = decode("sox '" + path + "' -t raw -e signed -b 16 '" + raw + "'", raw);
                break;
            case kCoderG729: out = decode("ffmpeg -v error -f g729 -i '" + path + "' -f s16le -ac 1 -ar 8000 '" + raw + "'", raw); break;
            case kCoderSpeex: out = decode("ffmpeg -v error -c:a libspeex -i '" + path + "' -f s16le -ac 1 -ar 8000 '" + raw + "'", raw); break;
            case kCoderMp3: out = decode("lame --quiet --decode -t '" + path + "' '" + raw + "'", raw); break;
        }
        if (r.coder == kCoderMp3)
            EXPECT_NEAR(double(out.size()), 80000.0, 1700.0);  // encoder delay and padding
        else
            ASSERT_EQ(out.size(), 80000u);
        if (r.coder == kCoderLinear) {
            EXPECT_EQ(out, input);
        }
        if (r.coder == kCoderAlaw || r.coder == kCoderUlaw) {
            // The error of a G.711 coder grows with the level, and so does the tolerance: a sample
            // of 8000 may be off by 532, one of 0 by 32.
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_LE(std::abs(out[i] - input[i]), std::abs(input[i]) / 16 + 32) << i;
        }
        // The tone stands far above a frequency where there should be nothing.
        std::vector<std::int16_t> mid(out.begin() + 4000, out.begin() + 76000);
        // mid leaves out half a second at each end, where a coder's delay and padding show. The
        // ratio alone could also hold for a nearly silent file, so the next line asks for an
        // absolute strength as well.
        EXPECT_GT(audiotest::goertzel(mid, 1000), 100 * audiotest::goertzel(mid, 1700));
        EXPECT_GT(audiotest::goertzel(mid, 1000), 1e6);
    }
}

TEST_F(RecorderTest, FileInOneCoderAndStreamInAnother) {
    ASSERT_EQ(rec->record_file((dir + "/a.wav").c_str(), kCoderAlaw), 0);
    ASSERT_EQ(rec->record_stream(kCoderLinear), 0);
    // A second stream is refused while one runs, although a file and a stream may run side by
    // side, each with its own coder.
    EXPECT_EQ(rec->record_stream(kCoderSpeex), -13);
    for (int f = 0; f < 10; ++f) feed(numbered(f));
    rec->stop_record(false);
    EXPECT_EQ(audiotest::read_bytes(dir + "/a.wav").size(), 58u + 10 * 160);
    ASSERT_EQ(host.voice.size(), 10u);
    for (int f = 0; f < 10; ++f) EXPECT_EQ(host.voice[f], numbered(f));
    // After the stop this is no longer a clash but an unknown coder, so the result is -12 and
    // nothing starts.
    EXPECT_EQ(rec->record_stream(7), -12);
    EXPECT_EQ(rec->stream_coder(), kCoderNone);
}

TEST_F(RecorderTest, StartErrors) {
    const std::string running = dir + "/run.wav";
    ASSERT_EQ(rec->record_file(running.c_str(), kCoderLinear), 0);
    feed(numbered(1));
    // Frames are fed before and after the refused start. Both must be in the first file, 2 * 320 =
    // 640 bytes, so the refusal may not close or restart it.
    EXPECT_EQ(rec->record_file((dir + "/other.wav").c_str(), kCoderAlaw), -13);
    feed(numbered(2));
    rec->stop_record(false);
    auto kept = audiotest::read_bytes(running);
    ASSERT_EQ(kept.size(), 58u + 640);  // the running recording went on untouched
    EXPECT_FALSE(std::filesystem::exists(dir + "/other.wav"));

    std::ofstream(dir + "/plain.txt") << "x";
    std::filesystem::create_directory(dir + "/taken");
    // The null flag separates a null path from an empty one, which a std::string can't express;
    // both must give -4.
    struct Row { std::string path; bool null; int coder; int result; };
    const Row rows[] = {
        {"", true, kCoderLinear, -4},
        {"", false, kCoderLinear, -4},
        {dir + "/plain.txt/sub/x.wav", false, kCoderLinear, -10},  // a folder cannot be made
        {dir + "/taken", false, kCoderLinear, -11},                // the folder exists, the file cannot be made
        {dir + "/new/five.wav", false, 5, -12},
    };
    for (auto& r : rows) {
        EXPECT_EQ(rec->record_file(r.null ? nullptr : r.path.c_str(), r.coder), r.result) << r.path;
        EXPECT_EQ(rec->file_coder(), kCoderNone) << r.path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));  // the coder is checked before any folder is made
    // None of the refused starts may leave anything behind for the stop to report.
    EXPECT_EQ(rec->stop_record(false), 0);
}

TEST_F(RecorderTest, FoldersAreMadeWithEitherSeparator) {
    // On Linux a backslash is an ordinary character in a file name, so without conversion the file
    // would get one odd name instead of its folders.
    const std::string path = dir + "\\2026-12-31\\deep/103000.wav";
    ASSERT_EQ(rec->record_file(path.c_str(), kCoderAlaw), 0);
    rec->stop_record(false);
    EXPECT_TRUE(std::filesystem::exists(dir + "/2026-12-31/deep/103000.wav"));
}

TEST_F(RecorderTest, WorkModeOneRecordsLinearWithTheQueueFirst) {
    struct Row { int rings; int first_queued; };
    // The queue holds 1200 frames and is fed 1500. With 3 rings the oldest drop out and 300 to
    // 1499 remain; with 4 rings the newest are turned away and 0 to 1199 remain, so that file
    // jumps from 1199 to 1500.
    const Row rows[] = {{3, 300}, {4, 0}};  // before ring 4 the latest 1200, from ring 4 the first 1200
    for (auto r : rows) {
        SCOPED_TRACE(r.rings);
        host.mode = 1;
        host.rings = r.rings;
        rec->clear_queue();
        for (int f = 0; f < 1500; ++f) feed(numbered(f));
        EXPECT_EQ(rec->queued_frames(), 1200);
        const std::string path = dir + "/m1-" + std::to_string(r.rings) + ".wav";
        ASSERT_EQ(rec->record_file(path.c_str(), kCoderMp3), 0);  // mode 1: linear whatever is asked
        EXPECT_EQ(rec->file_coder(), kCoderLinear);
        for (int f = 1500; f < 1600; ++f) feed(numbered(f));
        rec->stop_record(false);
        auto b = audiotest::read_bytes(path);
        // 1200 queued frames and 100 live ones, 1300 in all.
        ASSERT_EQ(b.size(), 58u + 1300 * 320);
        EXPECT_EQ(le16(b, 20), 1);
        std::vector<int> got;
        for (std::size_t at = 58; at < b.size(); at += 320) got.push_back(number_of(&b[at]));
        for (int i = 0; i < 1200; ++i) ASSERT_EQ(got[i], r.first_queued + i) << i;
        for (int i = 0; i < 100; ++i) ASSERT_EQ(got[1200 + i], 1500 + i) << i;
        // number_of looks at the first sample alone. Rebuilding the frame and comparing its 320
        // bytes shows that none was cut short or mixed with another.
        for (std::size_t at = 58; at < b.size(); at += 320)
            ASSERT_EQ(0, std::memcmp(&b[at], numbered(number_of(&b[at])).data(), 320));
        EXPECT_EQ(rec->queued_frames(), 0);
    }
    EXPECT_EQ(host.starts.load(), 0);  // mode 1 with a file: the capture is already running
}

TEST_F(RecorderTest, ShortQueuedFrameIsPaddedWithSilence) {
    host.mode = 1;
    std::vector<std::uint8_t> loud(320, 0x77);
    // Puts 0x77 into all 1200 slots, so that bytes left over from an earlier frame would show up
    // in the padding.
    for (int f = 0; f < 1200; ++f) feed(loud);
    rec->clear_queue();  // the slots keep their old bytes
    std::vector<std::uint8_t> short_frame(100, 0x11);
    feed(short_frame);
    ASSERT_EQ(rec->record_file((dir + "/s.wav").c_str(), kCoderLinear), 0);
    rec->stop_record(false);
    auto b = audiotest::read_bytes(dir + "/s.wav");
    // 100 bytes were queued, but the file gets a whole frame of 320.
    ASSERT_EQ(b.size(), 58u + 320);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(b[58 + i], 0x11);
    for (int i = 100; i < 320; ++i) ASSERT_EQ(b[58 + i], 0) << i;
}

TEST_F(RecorderTest, QueueIsKeptOnlyWithoutAFileAndOutsideModeTwo) {
    host.mode = 2;
    for (int f = 0; f < 10; ++f) feed(numbered(f));
    EXPECT_EQ(rec->queued_frames(), 0);
    host.mode = 0;
    for (int f = 0; f < 10; ++f) feed(numbered(f));
    EXPECT_EQ(rec->queued_frames(), 10);
    ASSERT_EQ(rec->record_file((dir + "/q.wav").c_str(), kCoderLinear), 0);
    EXPECT_EQ(host.starts.load(), 1);
    // While a file is recorded a frame goes to the file and not to the queue, so the count stays
    // at 10.
    feed(numbered(11));
    EXPECT_EQ(rec->queued_frames(), 10);  // mode 0 leaves the queue out of the file
    rec->stop_record(true);
    EXPECT_EQ(host.stops.load(), 1);
    // Just frame 11 is in the file: 58 + 320 = 378 bytes.
    EXPECT_EQ(audiotest::read_bytes(dir + "/q.wav").size(), 58u + 320);
}

TEST_F(RecorderTest, RepeatedSpeexAndG729RecordingsEachDecode) {
    for (int coder : {kCoderSpeex, kCoderG729})
        for (int round = 0; round < 2; ++round) {
            const std::string path = dir + "/r" + std::to_string(coder) + "-" + std::to_string(round);
            ASSERT_EQ(rec->record_file(path.c_str(), coder), 0);
            feed_tone(100);
            rec->stop_record(false);
            const std::string fmt = coder == kCoderG729 ? "-f g729" : "-c:a libspeex";
            auto out = decode("ffmpeg -v error " + fmt + " -i '" + path + "' -f s16le -ac 1 -ar 8000 '" + path + ".raw'", path + ".raw");
            ASSERT_EQ(out.size(), 16000u) << path;
            EXPECT_GT(audiotest::goertzel(out, 1000), 100 * audiotest::goertzel(out, 1700)) << path;
        }
}

TEST_F(RecorderTest, StreamCallbackMayStopTheRecording) {
    ASSERT_EQ(rec->record_stream(kCoderMp3), 0);
    ASSERT_EQ(rec->record_file((dir + "/cb.wav").c_str(), kCoderLinear), 0);
    std::atomic<int> calls{0};
    host.on_voice = [&] {
        // Stops from inside write_wav, on the thread that is feeding. If the recorder held a plain
        // lock across the callback, the test would hang here. Comparing with 3 makes the stop
        // happen once, even if further blocks arrive.
        if (++calls == 3) rec->stop_record(true);
    };
    feed_tone(200);
    EXPECT_EQ(rec->stream_coder(), kCoderNone);
    EXPECT_EQ(rec->file_coder(), kCoderNone);
    EXPECT_EQ(host.stops.load(), 1);
    auto b = audiotest::read_bytes(dir + "/cb.wav");
    // How many frames precede the third MP3 block is left open, so the header is compared with the
    // actual file size and not with a fixed number.
    EXPECT_EQ(le32(b, 54), b.size() - 58);
}

TEST_F(RecorderTest, StopRacingTheCaptureThreadLeavesFinalHeaders) {
    // Frames keep coming without a pause while the other thread starts and stops 40 recordings, so
    // a stop can fall at any point of a write.
    std::atomic<bool> run{true};
    std::thread capture([&] {
        auto f = numbered(5);
        while (run) rec->write_wav(f.data(), f.size());
    });
    for (int i = 0; i < 40; ++i) {
        const std::string path = dir + "/race" + std::to_string(i) + ".wav";
        ASSERT_EQ(rec->record_file(path.c_str(), i % 2 ? kCoderAlaw : kCoderLinear), 0);
        std::this_thread::yield();
        rec->stop_record(false);
        auto b = audiotest::read_bytes(path);
        // A recording may be stopped before its first frame arrives, so a bare header is a valid
        // result.
        ASSERT_GE(b.size(), 58u);
        EXPECT_EQ(le32(b, 54), b.size() - 58);
        // A frame is written whole or not at all: the audio is a multiple of 320 bytes for linear
        // and of 160 for A-law.
        EXPECT_EQ((b.size() - 58) % (i % 2 ? 160 : 320), 0u);
    }
    run = false;
    capture.join();
}

TEST_F(RecorderTest, StopWithNothingRunning) {
    EXPECT_EQ(rec->stop_record(false), 0);
    EXPECT_EQ(rec->file_coder(), kCoderNone);
    EXPECT_EQ(rec->stream_coder(), kCoderNone);
}

TEST_F(RecorderTest, AgcFlagChoosesProcessedOrCapturedAudio) {
    // A tool object that negates every sample, as gain control changes them in place.
    auto negate = [](std::uint8_t* f, std::size_t n) {
        auto* s = reinterpret_cast<std::int16_t*>(f);
        for (std::size_t i = 0; i < n / 2; ++i) s[i] = static_cast<std::int16_t>(-s[i]);
    };
    // Negation makes the source of the audio visible: sign -1 means that the tool's result was
    // recorded, sign 1 the frame as it was captured.
    struct Row { bool closed; int sign; };
    for (auto r : {Row{false, -1}, Row{true, 1}}) {
        rec->set_agc_closed(r.closed);
        const std::string path = dir + "/agc" + std::to_string(r.closed) + ".wav";
        ASSERT_EQ(rec->record_file(path.c_str(), kCoderLinear), 0);
        auto f = numbered(3);
        rec->tool_and_record(f.data(), f.size(), negate);
        EXPECT_EQ(f, numbered(3));  // the capture buffer itself is untouched
        rec->stop_record(false);
        auto b = audiotest::read_bytes(path);
        ASSERT_EQ(b.size(), 58u + 320);
        auto s = audiotest::as_samples(std::vector<std::uint8_t>(b.begin() + 58, b.end()));
        // Sample i of frame 3 is 21 + i, so the first one compared is 22 or -22.
        for (int i = 1; i < 160; ++i) ASSERT_EQ(s[i], r.sign * (21 + i)) << i;
    }
    // A throwing tool object does not keep the frame from the recorder.
    rec->set_agc_closed(false);
    ASSERT_EQ(rec->record_file((dir + "/throw.wav").c_str(), kCoderLinear), 0);
    auto f = numbered(1);
    rec->tool_and_record(f.data(), f.size(), [](std::uint8_t*, std::size_t) { throw std::runtime_error("tool"); });
    rec->stop_record(false);
    EXPECT_EQ(audiotest::read_bytes(dir + "/throw.wav").size(), 58u + 320);
}

// While a file recording runs, its header states the length of the audio up to the last whole
// second, so a process that dies mid-call leaves a file that players read that far.
TEST_F(RecorderTest, HeaderOfARunningFileFollowsItsLength) {
    struct Row {
        int coder;
        std::size_t header, frame_bytes;
    };
    for (auto r : {Row{kCoderLinear, 58, 320}, Row{kCoderAlaw, 58, 160}, Row{kCoderUlaw, 58, 160},
                   Row{kCoderSpeex, 72, 20}}) {
        SCOPED_TRACE("coder " + std::to_string(r.coder));
        const std::string path = dir + "/run" + std::to_string(r.coder) + ".wav";
        ASSERT_EQ(rec->record_file(path.c_str(), r.coder), 0);
        // 49 frames are one short of a second, so the length in the header must still be 0
        // although audio is already in the file.
        feed_tone(49);
        auto b = audiotest::read_bytes(path);
        EXPECT_EQ(le32(b, r.header - 4), 0u);  // not yet a second
        feed_tone(71);                          // 120 frames: the header was last written at 100
        b = audiotest::read_bytes(path);
        ASSERT_EQ(b.size(), r.header + 120 * r.frame_bytes);
        // The length covers 100 frames while the file holds 120. For linear that is 32000, and the
        // RIFF size below is 32000 + 58 - 8 = 32050.
        EXPECT_EQ(le32(b, r.header - 4), 100 * r.frame_bytes);
        EXPECT_EQ(le32(b, 4), 100 * r.frame_bytes + r.header - 8);
        if (r.coder != kCoderSpeex) {
            // An independent reader takes the unfinished file as two seconds of sound.
            const std::string raw = path + ".raw";
            EXPECT_EQ(decode("sox '" + path + "' -t raw -e signed -b 16 '" + raw + "'", raw).size(), 16000u);
        }
        ASSERT_EQ(rec->stop_record(false), 0);
        b = audiotest::read_bytes(path);
        // The stop brings the header up to the full 120 frames, including the part of a second
        // after the last update.
        EXPECT_EQ(le32(b, r.header - 4), 120 * r.frame_bytes);
    }
}

// A disk that fills: the file is limited in size (RLIMIT_FSIZE in a child process, so that
// nothing else of the test runs under the limit). Full at the start: no recording and no file.
// Full during the recording: the recording goes on, the file keeps what it holds with a
// finished header, and the stop reports the failure.
TEST_F(RecorderTest, FullDiskAtTheStartOrDuringTheRecording) {
    const std::string cut = dir + "/cut.wav", none = dir + "/none.wav";
    // The default action of SIGXFSZ would end the process, so it is ignored and an oversized write
    // fails with an error instead. Only the soft limit is lowered, which lets the child raise it
    // again for its report. Variables set in the child don't reach the parent, so the results
    // travel as text on standard error and are matched there. Of the 100 frames fed, 60 fit.
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{};
            ::getrlimit(RLIMIT_FSIZE, &lim);
            lim.rlim_cur = 58 + 60 * 160;  // 1.2 s of A-law
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const int started = rec->record_file(cut.c_str(), kCoderAlaw);
            feed_tone(100);
            const int coder_while_full = rec->file_coder();
            const int stopped = rec->stop_record(false);
            lim.rlim_cur = 40;  // not even a header
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const int refused = rec->record_file(none.c_str(), kCoderAlaw);
            const int coder_after = rec->file_coder();
            const int stopped_idle = rec->stop_record(false);
            lim.rlim_cur = lim.rlim_max;  // the report goes to a file too
            ::setrlimit(RLIMIT_FSIZE, &lim);
            std::fprintf(stderr, "started=%d coder=%d stopped=%d refused=%d coder_after=%d idle=%d left=%d\n", started,
                         coder_while_full, stopped, refused, coder_after, stopped_idle,
                         std::filesystem::exists(none) ? 1 : 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "started=0 coder=0 stopped=-1 refused=-11 coder_after=-1 idle=0 left=0");
    // The child wrote this file into the folder that both processes see.
    auto b = audiotest::read_bytes(cut);
    ASSERT_EQ(b.size(), 58u + 60 * 160);
    // The last whole second ended at frame 50, so a length of 60 frames, 9600 bytes, shows that
    // the stop finished the header in spite of the full disk.
    EXPECT_EQ(le32(b, 54), 60u * 160);
    EXPECT_EQ(le32(b, 4), 60u * 160 + 50);
    const std::string raw = cut + ".raw";
    EXPECT_EQ(decode("sox '" + cut + "' -t raw -e signed -b 16 '" + raw + "'", raw).size(), 60u * 160);
}
