/*
 * Decodes a sound file to line-format frames and feeds them to a playback stream from a thread of
 * its own. play_file checks the name, device and file, then starts the thread, which stays a few
 * frames ahead of the device and counts them back through the stream's done callback. At the end
 * or on a failure the thread posts an event that the read thread collects with take_event. play_m_
 * serialises the public operations, while m_ guards what the player thread and the callback share;
 * play_m_ is taken before m_. A generation number per file keeps late completions and old events
 * from touching a newer one.
 */
#include "linebox/services/file_player.hpp"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "qv/clock.hpp"
#include "qv/text.hpp"

namespace linebox::services {

using linebox::audio::kError;
using linebox::audio::kTrace;

// One open file and its way to the line's format.
class FileDecoder {
public:
    ~FileDecoder() {
        // Each handle is checked because open can give up halfway, and a file already in line
        // format has no resampler.
        if (src_) src_delete(src_);
        if (sf_) sf_close(sf_);
    }

    static std::unique_ptr<FileDecoder> open(const std::string& path, std::string& error) {
        auto d = std::unique_ptr<FileDecoder>(new FileDecoder);
        std::memset(&d->info_, 0, sizeof d->info_);
        d->sf_ = sf_open(path.c_str(), SFM_READ, &d->info_);
        if (!d->sf_) {
            // With no handle to ask, libsndfile gives the error of the failed open for a null one.
            error = sf_strerror(nullptr);
            return nullptr;
        }
        const SF_INFO& in = d->info_;
        // The channel limit also bounds the read buffer: 1024 frames of 64 channels are 65536
        // floats.
        if (in.channels <= 0 || in.channels > 64 || in.samplerate <= 0) {
            error = "unsupported channel count or rate";
            return nullptr;
        }
        d->ratio_ = static_cast<double>(qv::audio::kSampleRate) / in.samplerate;
        d->direct_ = in.channels == 1 && in.samplerate == qv::audio::kSampleRate;
        if (!d->direct_) {
            if (!src_is_valid_ratio(d->ratio_)) {
                error = "unsupported sample rate";
                return nullptr;
            }
            int err = 0;
            d->src_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err);
            if (!d->src_) {
                error = src_strerror(err);
                return nullptr;
            }
        }
        return d;
    }

    // Fills one 160-sample frame (the last is padded with silence): 1, or 0 at the end,
    // or -1 when the file fails.
    int next(std::int16_t* frame) {
        // Decodes until a whole frame is ready or the source is exhausted. With 1000 samples in
        // all, six full frames go out, then one of 40 samples and 120 zeros, then 0.
        while (fifo_.size() - pos_ < qv::audio::kFrameSamples && !done_)
            if (!fill()) return -1;
        std::size_t have = std::min(fifo_.size() - pos_, qv::audio::kFrameSamples);
        if (have == 0) return 0;
        std::memcpy(frame, fifo_.data() + pos_, have * 2);
        std::fill(frame + have, frame + qv::audio::kFrameSamples, 0);
        pos_ += have;
        // Consumed samples are dropped in bulk, since erasing after each frame would move the rest
        // of the buffer every 20 ms.
        if (pos_ > 8192) {
            fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(pos_));
            pos_ = 0;
        }
        return 1;
    }

private:
    FileDecoder() = default;

    bool fill() {
        constexpr sf_count_t kChunk = 1024;
        if (direct_) {
            std::int16_t buf[kChunk];
            sf_count_t n = sf_read_short(sf_, buf, kChunk);
            if (sf_error(sf_) != SF_ERR_NO_ERROR) return false;
            if (n <= 0) done_ = true;
            fifo_.insert(fifo_.end(), buf, buf + std::max<sf_count_t>(n, 0));
            return true;
        }
        const int ch = info_.channels;
        in_.resize(static_cast<std::size_t>(kChunk * ch));
        // Once the file has ended, nothing more is read; the pass goes on with no input and
        // end_of_input set, which makes the resampler give up the samples it still holds.
        sf_count_t n = eof_ ? 0 : sf_readf_float(sf_, in_.data(), kChunk);
        if (sf_error(sf_) != SF_ERR_NO_ERROR) return false;
        if (n <= 0) {
            n = 0;
            eof_ = true;
        }
        // Channels are averaged, not summed, so the mix cannot exceed the loudest channel: 0.5 and
        // -0.1 give 0.2.
        mono_.assign(static_cast<std::size_t>(n), 0.0f);
        for (sf_count_t i = 0; i < n; ++i) {
            float s = 0;
            for (int c = 0; c < ch; ++c) s += in_[static_cast<std::size_t>(i * ch + c)];
            mono_[static_cast<std::size_t>(i)] = s / static_cast<float>(ch);
        }
        // Room for the expected output plus a margin: 1024 frames at 44100 Hz give 185 + 256 =
        // 441. Output that does not fit is collected by further rounds of the loop.
        out_.resize(static_cast<std::size_t>(n * ratio_) + 256);
        SRC_DATA d{};
        d.data_in = mono_.data();
        d.input_frames = n;
        d.src_ratio = ratio_;
        d.end_of_input = eof_ ? 1 : 0;
        for (;;) {
            d.data_out = out_.data();
            d.output_frames = static_cast<long>(out_.size());
            if (src_process(src_, &d) != 0) return false;
            std::size_t old = fifo_.size();
            fifo_.resize(old + static_cast<std::size_t>(d.output_frames_gen));
            src_float_to_short_array(out_.data(), fifo_.data() + old, static_cast<int>(d.output_frames_gen));
            d.data_in += d.input_frames_used;
            d.input_frames -= d.input_frames_used;
            // Before the end, the loop runs until the input is used up; at the end, until a round
            // yields nothing, as the tail may take several.
            if (eof_) {
                if (d.output_frames_gen == 0) {
                    done_ = true;
                    break;
                }
            } else if (d.input_frames == 0) {
                break;
            }
        }
        return true;
    }

    SNDFILE* sf_ = nullptr;
    SF_INFO info_{};
    SRC_STATE* src_ = nullptr;
    double ratio_ = 1;
    bool direct_ = false;
    bool eof_ = false;   // the file has given its last frame
    bool done_ = false;  // ... and the resampler its tail
    std::vector<float> in_, mono_, out_;
    std::vector<std::int16_t> fifo_;
    std::size_t pos_ = 0;
};

// The result is a multiple of 160 samples, because the last frame is padded. If the file cannot be
// opened `out` is left untouched; if it fails midway `out` keeps what was decoded so far.
bool decode_for_line(const std::string& path, std::vector<std::int16_t>& out, std::string* error) {
    std::string err;
    auto d = FileDecoder::open(path, err);
    if (!d) {
        if (error) *error = err;
        return false;
    }
    out.clear();
    std::int16_t frame[qv::audio::kFrameSamples];
    for (;;) {
        int r = d->next(frame);
        if (r < 0) {
            if (error) *error = "decode failed";
            return false;
        }
        if (r == 0) return true;
        out.insert(out.end(), frame, frame + qv::audio::kFrameSamples);
    }
}

FilePlayer::FilePlayer(qv::audio::Port* port, linebox::audio::LogFn log) : port_(port), log_(std::move(log)) {}

FilePlayer::~FilePlayer() {
    std::lock_guard lk(play_m_);
    stop_locked();
}

void FilePlayer::log(int level, const std::string& text) {
    if (log_) log_(level, text);
}

int FilePlayer::init() {
    std::lock_guard lk(play_m_);
    auto ev = std::make_unique<MediaEvents>();
    if (!ev->valid()) {
        log(kError, "++ set_directshow_play");
        return -1;
    }
    events_ = std::move(ev);
    return 0;
}

void FilePlayer::close() {
    std::lock_guard lk(play_m_);
    stop_locked();
    paused_ = false;
    // Released only after stop_locked has joined the player thread, which posts to this queue.
    events_.reset();
}

void FilePlayer::set_play_device_name(const std::string& name) {
    std::lock_guard lk(play_m_);
    play_device_name_ = name;
}

int FilePlayer::event_fd() const { return events_ ? events_->fd() : -1; }

// The caller holds play_m_ but must not hold m_: the player thread needs m_ to see quit_ and
// leave, so the join would hang. A thread told to quit posts no event, which is why running_ is
// cleared here too.
void FilePlayer::stop_locked() {
    {
        std::lock_guard lk(m_);
        quit_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    // Called without m_, because the done callback locks it.
    if (stream_) stream_->reset();  // drops what waits at the device; no completion runs after
    std::unique_ptr<qv::audio::PlaybackStream> stream;
    {
        std::lock_guard lk(m_);
        // Moved to a local declared outside this block, so the stream is destroyed after m_ is
        // released.
        stream = std::move(stream_);
        decoder_.reset();
        in_flight_ = 0;
        quit_ = false;
    }
    running_ = false;
}

int FilePlayer::play_file(const std::string& path) {
    std::lock_guard lk(play_m_);
    log(kTrace, "++");
    // Checked before anything is stopped: a name of 260 units is refused and the current file
    // plays on. Failures further down come after the old playback has ended.
    if (qv::utf8_to_utf16(path).size() > kMaxName) return -1;
    stop_locked();
    paused_ = false;

    qv::audio::Port& port = port_ ? *port_ : qv::audio::system_port();
    // The renderer: the endpoint whose whole name is the paired playback name.
    bool found = false;
    if (!play_device_name_.empty())
        for (const auto& e : port.endpoints(qv::audio::Direction::playback))
            if (e.name == play_device_name_) found = true;
    if (!found) {
        log(kError, "++ set_directshow_play");
        return -1;
    }
    if (!events_) {
        log(kError, "++ pGB is null");
        return -1;
    }
    std::string err;
    auto decoder = FileDecoder::open(path, err);
    if (!decoder) {
        log(kError, "++ cant RenderFile file error=" + err);
        return -1;
    }
    std::uint64_t gen;
    {
        std::lock_guard slk(m_);
        // From here on, events still queued from the previous file no longer match and cannot
        // pause or stop this one.
        gen = ++gen_;
    }
    auto stream = port.open_playback(play_device_name_, [this, gen](std::uintptr_t tag) {
        if (tag != gen) return;
        std::lock_guard slk(m_);
        if (in_flight_ > 0) --in_flight_;
        cv_.notify_all();
    });
    if (!stream) {
        log(kError, "++ set_directshow_play");
        return -1;
    }
    {
        std::lock_guard slk(m_);
        decoder_ = std::move(decoder);
        stream_ = std::move(stream);
        in_flight_ = 0;
    }
    frames_ = 0;
    running_ = true;
    // Started last, since the thread uses decoder_, stream_ and the counters set above.
    thread_ = std::thread([this, gen] { run(gen); });
    return 0;
}

// Runs until the file ends, something fails or quit_ is set. Breaking out of the loop posts an
// event; returning from inside it does not.
void FilePlayer::run(std::uint64_t gen) {
    std::int16_t frame[qv::audio::kFrameSamples];
    const auto stall = qv::clock().real(qv::Ms(kStallMs));
    const auto tick = qv::clock().real(qv::Ms(100));
    int result = 0;
    for (;;) {
        std::unique_lock lk(m_);
        // Paused: feed nothing. Running: keep kAhead frames at the device.
        while (!quit_ && paused_.load()) cv_.wait_for(lk, tick);
        if (quit_) return;
        // False means that kAhead frames stayed at the device for the whole stall time. A pause
        // ends the wait early, so paused time is not taken for a stall.
        if (!cv_.wait_for(lk, stall, [&] { return quit_ || paused_.load() || in_flight_ < kAhead; })) {
            result = kMediaErrorAbort;  // the device stopped taking frames
            break;
        }
        if (quit_) return;
        if (paused_.load()) continue;
        int r = decoder_->next(frame);
        if (r < 0) {
            result = kMediaErrorAbort;
            break;
        }
        if (r == 0) {
            // The end: complete when the device has played what it holds.
            for (;;) {
                // Pausing during this drain holds back the completion until playback resumes, even
                // if the device has already emptied.
                if (quit_) return;
                if (paused_.load()) {
                    cv_.wait_for(lk, tick);
                } else if (in_flight_ == 0) {
                    result = kMediaComplete;
                    break;
                } else if (!cv_.wait_for(lk, stall, [&] { return quit_ || paused_.load() || in_flight_ == 0; })) {
                    result = kMediaErrorAbort;
                    break;
                }
            }
            break;
        }
        // Counted before the write, because the completion may arrive before write returns. The
        // lock is released since the callback takes it; the raw pointer stays valid because
        // stop_locked joins this thread before giving up the stream.
        ++in_flight_;
        qv::audio::PlaybackStream* s = stream_.get();
        lk.unlock();
        bool ok = s->write(reinterpret_cast<const std::uint8_t*>(frame), qv::audio::kFrameBytes, gen);
        lk.lock();
        if (!ok) {
            // A refused frame will not be reported as done, so its count is taken back here.
            --in_flight_;
            result = kMediaErrorAbort;
            break;
        }
        ++frames_;
    }
    // Cleared before posting, so whoever takes the event finds playing() already false.
    running_ = false;
    if (events_) events_->post(result, gen);
}

int FilePlayer::pause() {
    std::lock_guard lk(play_m_);
    if (!events_) return -1;
    std::lock_guard slk(m_);
    // Flips the flag even when nothing plays; play_file clears it again for the next file.
    paused_ = !paused_.load();
    cv_.notify_all();
    return 0;
}

int FilePlayer::stop() {
    std::lock_guard lk(play_m_);
    if (!events_) return -1;
    stop_locked();
    return 0;
}

bool FilePlayer::take_event(int& code) {
    std::uint64_t cookie = 0;
    std::lock_guard lk(play_m_);
    // Returns true for an older file's event too. If file 1 completes and file 2 starts before the
    // event is taken, cookie 1 differs from 2: file 2 is not paused, yet the caller still gets the
    // completion code.
    if (!events_ || !events_->take(code, &cookie)) return false;
    std::uint64_t current;
    {
        std::lock_guard slk(m_);
        current = gen_;
    }
    // Only an event of the file now loaded acts on the player.
    if (cookie == current) {
        if (code == kMediaComplete) {
            paused_ = true;  // a finished file stays paused at its end
        } else if (code == kMediaErrorAbort) {
            // Joins the thread that posted the error and closes the device; play_m_ is already
            // held, as stop_locked requires.
            stop_locked();
        }
    }
    return true;
}

}  // namespace linebox::services
