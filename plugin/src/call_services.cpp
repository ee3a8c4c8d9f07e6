#include "plugin/call_services.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qelvanto {

namespace {

class ExportedLineBox final : public LineBox {
public:
    int32_t open(TLINK_EVENT_CALLBACK cb, int32_t mode) override { return tlink_open(cb, mode); }
    void close() override { tlink_close(); }
    int32_t get_line_state(TLINK_HANDLE h) override { return tlink_get_line_state(h); }
    int32_t record_file(TLINK_HANDLE h, const char* path, int32_t coder) override {
        return tlink_record_file(h, path, coder);
    }
    int32_t stop_record(TLINK_HANDLE h) override { return tlink_stop_record(h); }
    int32_t send_dtmf(TLINK_HANDLE h, const char* digits) override { return tlink_send_dtmf(h, digits); }
};

std::atomic<LineBox*> g_line_box{nullptr};
std::atomic<AlertSound*> g_sound{nullptr};
std::atomic<WindowFlasher*> g_flasher{nullptr};

// A sound in memory: interleaved 16-bit samples.
struct Pcm {
    int rate = 8000;
    int channels = 1;
    std::vector<short> samples;
};

std::optional<Pcm> read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return std::nullopt;
    Pcm pcm;
    pcm.rate = info.samplerate;
    pcm.channels = info.channels;
    // An alert is short: anything beyond a minute is not played.
    const sf_count_t limit = static_cast<sf_count_t>(info.samplerate) * 60;
    const sf_count_t frames = info.frames < limit ? info.frames : limit;
    if (pcm.rate <= 0 || pcm.channels <= 0 || pcm.channels > 8 || frames <= 0) {
        sf_close(f);
        return std::nullopt;
    }
    pcm.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(pcm.channels));
    sf_count_t got = sf_readf_short(f, pcm.samples.data(), frames);
    sf_close(f);
    if (got <= 0) return std::nullopt;
    pcm.samples.resize(static_cast<size_t>(got) * static_cast<size_t>(pcm.channels));
    return pcm;
}

// The system's default alert: two short beeps.
Pcm default_alert() {
    Pcm pcm;
    const double pi = 3.14159265358979323846;
    for (int beep = 0; beep < 2; ++beep) {
        for (int i = 0; i < 1200; ++i)
            pcm.samples.push_back(static_cast<short>(8000 * std::sin(2 * pi * 1000 * i / 8000.0)));
        pcm.samples.insert(pcm.samples.end(), 800, 0);
    }
    return pcm;
}

// A sine tone in memory, with 5 ms ramps so that it starts and ends without a click.
Pcm sine_tone(int hz, int ms) {
    Pcm pcm;
    pcm.rate = 48000;
    const double pi = 3.14159265358979323846;
    const int n = pcm.rate / 1000 * std::clamp(ms, 1, 10000), ramp = pcm.rate / 200;
    pcm.samples.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double edge = std::min({1.0, double(i) / ramp, double(n - 1 - i) / ramp});
        pcm.samples[i] = static_cast<short>(9000 * edge * std::sin(2 * pi * hz * i / pcm.rate));
    }
    return pcm;
}

// Writes the sound to ALSA's default output, checking between 50 ms chunks whether it is to
// stop.
void output(const Pcm& pcm, const std::function<bool()>& interrupted) {
    // Without a sound card there is nothing to play on (and ALSA would only complain).
    int card = -1;
    if (snd_card_next(&card) < 0 || card < 0) return;
    snd_pcm_t* h = nullptr;
    if (snd_pcm_open(&h, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
    if (snd_pcm_set_params(h, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(pcm.channels),
                           static_cast<unsigned>(pcm.rate), 1, 200000) < 0) {
        snd_pcm_close(h);
        return;
    }
    const size_t frames = pcm.samples.size() / static_cast<size_t>(pcm.channels);
    const size_t chunk = static_cast<size_t>(pcm.rate) / 20;
    bool cut = false;
    for (size_t at = 0; at < frames;) {
        if (interrupted()) {
            cut = true;
            break;
        }
        size_t n = frames - at < chunk ? frames - at : chunk;
        snd_pcm_sframes_t w = snd_pcm_writei(h, pcm.samples.data() + at * pcm.channels, n);
        if (w < 0) {
            if (snd_pcm_recover(h, static_cast<int>(w), 1) < 0) break;
            continue;
        }
        at += static_cast<size_t>(w);
    }
    if (cut)
        snd_pcm_drop(h);
    else
        snd_pcm_drain(h);
    snd_pcm_close(h);
}

// One player thread per object for files; play() hands over the file name and returns at
// once. Tones have a thread of their own, started with the first, and a stream of their own
// beside the file's (ALSA's default output mixes the two).
class AlsaAlertSound final : public AlertSound {
public:
    AlsaAlertSound() : thread_([this] { run(); }) {}
    ~AlsaAlertSound() override {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        if (tone_thread_.joinable()) tone_thread_.join();
    }
    void tone(int hz, int ms) override {
        {
            std::lock_guard<std::mutex> lk(m_);
            if (stop_) return;
            tones_.emplace_back(hz, ms);
            if (!tone_thread_.joinable()) tone_thread_ = std::thread([this] { run_tones(); });
        }
        cv_.notify_all();
    }
    void play(const std::string& path) override {
        {
            std::lock_guard<std::mutex> lk(m_);
            pending_ = path;
            ++generation_;
        }
        cv_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return stop_ || pending_.has_value(); });
            if (stop_) return;
            std::string path = *pending_;
            pending_.reset();
            const unsigned long gen = generation_;
            lk.unlock();
            std::optional<Pcm> pcm = read_wav(path);
            output(pcm ? *pcm : default_alert(), gen);
            lk.lock();
        }
    }

    bool interrupted(unsigned long gen) {
        std::lock_guard<std::mutex> lk(m_);
        return stop_ || generation_ != gen;
    }

    void output(const Pcm& pcm, unsigned long gen) {
        qelvanto::output(pcm, [this, gen] { return interrupted(gen); });
    }

    void run_tones() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return stop_ || !tones_.empty(); });
            if (stop_) return;
            auto [hz, ms] = tones_.front();
            tones_.pop_front();
            lk.unlock();
            qelvanto::output(sine_tone(hz, ms), [this] {
                std::lock_guard<std::mutex> g(m_);
                return stop_;
            });
            lk.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::optional<std::string> pending_;
    unsigned long generation_ = 0;
    bool stop_ = false;
    std::deque<std::pair<int, int>> tones_;
    std::thread thread_;
    std::thread tone_thread_;
};

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class X11Flasher final : public WindowFlasher {
public:
    void flash(uintptr_t plugin_window) override {
        if (plugin_window == 0) return;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        // A window that has gone raises an X error, which must not end the browser.
        std::lock_guard<std::mutex> lk(m_);
        auto previous = XSetErrorHandler(ignore_x_error);
        Window top = top_level(d, static_cast<Window>(plugin_window));
        if (top != 0) {
            XWMHints hints{};
            if (XWMHints* h = XGetWMHints(d, top)) {
                hints = *h;
                XFree(h);
            }
            hints.flags |= XUrgencyHint;
            XSetWMHints(d, top, &hints);
        }
        XSync(d, False);
        XSetErrorHandler(previous);
        XCloseDisplay(d);
    }

private:
    // The browser's own window: the highest ancestor that the window manager manages (it
    // carries WM_STATE), else the highest ancestor below the root.
    static Window top_level(Display* d, Window w) {
        Atom wm_state = XInternAtom(d, "WM_STATE", True);
        Window managed = 0, highest = 0;
        for (int depth = 0; w != 0 && depth < 64; ++depth) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n)) return highest;
            if (children) XFree(children);
            if (w == root) break;
            highest = w;
            if (wm_state != None) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                       &after, &data) == Success &&
                    type != None)
                    managed = w;
                if (data) XFree(data);
            }
            if (parent == root) break;
            w = parent;
        }
        return managed ? managed : highest;
    }
    std::mutex m_;
};

}  // namespace

LineBox& line_box() {
    static ExportedLineBox exported;
    LineBox* b = g_line_box.load();
    return b ? *b : exported;
}

std::unique_ptr<AlertSound> make_alert_sound() { return std::make_unique<AlsaAlertSound>(); }

WindowFlasher& window_flasher() {
    static X11Flasher x11;
    WindowFlasher* f = g_flasher.load();
    return f ? *f : x11;
}

void set_line_box(LineBox* box) { g_line_box.store(box); }
void set_alert_sound(AlertSound* sound) { g_sound.store(sound); }
AlertSound* alert_sound_override() { return g_sound.load(); }
void set_window_flasher(WindowFlasher* flasher) { g_flasher.store(flasher); }

}  // namespace qelvanto
