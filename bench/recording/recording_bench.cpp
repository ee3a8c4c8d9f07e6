// Each benchmark records 60 s of line audio (3000 frames) per iteration; the counter
// "rt_factor" is seconds of audio coded per CPU second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>

#include "linebox/audio/mic_device.hpp"
#include "linebox/audio/recorder.hpp"
#include "qv/audio/memory_port.hpp"
#include "qvtest/temp_dir.hpp"

using namespace linebox::audio;

namespace {

// A frame is 160 samples at 8000 a second, 20 ms, so 3000 of them make 60 s.
constexpr int kFrames = 3000;  // 60 s

std::vector<std::int16_t> line_audio() {
    // Two tones and some noise: enough content that no coder takes a silent shortcut.
    std::vector<std::int16_t> s(std::size_t(kFrames) * 160);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 600);
    // The tones peak at 7500 together and the noise has a deviation of 600, far inside the 16-bit
    // range, so no clamping is needed.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(5000 * std::sin(2 * M_PI * 440 * i / 8000.0) +
                                         2500 * std::sin(2 * M_PI * 1230 * i / 8000.0) + noise(rng));
    return s;
}

const std::vector<std::int16_t>& input() {
    // Made once and shared; both benchmarks ask for it before their timed loop.
    static const auto s = line_audio();
    return s;
}

struct NullHost : RecorderHost {
    int work_mode() override { return 0; }
    int ring_count() override { return 0; }
    void voice_data(const std::uint8_t*, std::size_t) override {}
    void log(int, const std::string&) override {}
};

void BM_Coder(benchmark::State& state) {
    const int coder = static_cast<int>(state.range(0));
    const qvtest::TempDir tmp("qv-bench-rec");
    const std::string& dir = tmp.path();
    const std::string path = dir + "/bench.wav";
    NullHost host;
    Recorder rec(host);
    const auto& s = input();
    for (auto _ : state) {
        rec.record_file(path.c_str(), coder);
        // 320 bytes are the 160 samples of one frame. Opening and stopping the recording are
        // inside the loop and so are timed too.
        for (int f = 0; f < kFrames; ++f) rec.write_wav(reinterpret_cast<const std::uint8_t*>(s.data() + f * 160), 320);
        rec.stop_record(false);
    }
    // A rate counter is divided by the measured seconds: 10 iterations in 0.5 s give 600 / 0.5 =
    // 1200.
    state.counters["rt_factor"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Coder)->ArgName("coder")->Arg(kCoderLinear)->Arg(kCoderAlaw)->Arg(kCoderUlaw)->Arg(kCoderG729)->Arg(kCoderSpeex)->Arg(kCoderMp3)->Unit(benchmark::kMillisecond);

// Capture packets through the capture class into an A-law recording, as the plug-in records.
class Mic : public Vista_audio {
public:
    Mic(qv::audio::Port* p, Recorder& r) : Vista_audio(p, {}), rec_(r) {}
    // Closes here, while the mutex, counter and recorder reference that the handler uses still
    // exist.
    ~Mic() override { mic_close(); }
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;

protected:
    bool handle_record_wave(const std::uint8_t* f, std::size_t n) override {
        // Writes before counting, so a full count means the recorder has been given all the
        // frames.
        rec_.write_wav(f, n);
        std::lock_guard lk(m);
        ++frames;
        cv.notify_all();
        return true;
    }

private:
    Recorder& rec_;
};

void BM_CaptureToAlaw(benchmark::State& state) {
    const qvtest::TempDir tmp("qv-bench-rec");
    const std::string& dir = tmp.path();
    qv::audio::MemoryPort port;
    port.add("USB Audio Device", qv::audio::Direction::capture);
    auto& src = port.capture("USB Audio Device");
    NullHost host;
    // Declared before mic, which keeps a reference to it and is destroyed first.
    Recorder rec(host);
    Mic mic(&port, rec);
    mic.mic_open("USB Audio Device", 0);
    mic.mic_start_record();
    const auto& s = input();
    for (auto _ : state) {
        rec.record_file((dir + "/cap.wav").c_str(), kCoderAlaw);
        {
            std::lock_guard lk(mic.m);
            // Reset under the lock and before the push, so no frame of this round is lost from the
            // count.
            mic.frames = 0;
        }
        // Packets of 80 samples arrive as 6000 pieces, yet the wait expects 3000 frames, so the
        // capture class has to join them in pairs.
        src.push_samples(s.data(), s.size(), static_cast<std::size_t>(state.range(0)));
        std::unique_lock lk(mic.m);
        // There is no timeout; the loop relies on the pushed audio yielding exactly kFrames
        // callbacks.
        mic.cv.wait(lk, [&] { return mic.frames == kFrames; });
        lk.unlock();
        rec.stop_record(false);
    }
    // UseRealTime below makes this rate count elapsed time, including the wait for the handler.
    state.counters["rt_factor"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    mic.mic_close();
}
BENCHMARK(BM_CaptureToAlaw)->ArgName("packet")->Arg(160)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
