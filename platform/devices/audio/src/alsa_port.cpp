/*
 * Presents ALSA sound cards as named endpoints and opens their first PCM device for 8 kHz mono
 * capture or playback. A call by name lists the cards afresh, maps the name to a card id, and uses
 * that id for the mixer or for the device string. An opened stream owns its PCM handle and one
 * thread: capture passes packets to its callback from there, and playback writes queued frames and
 * hands back their tags. Both join the thread before closing the handle, because the thread uses
 * it without a lock.
 */
#include "qv/audio/alsa_port.hpp"

#include <alsa/asoundlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace qv::audio {

namespace {

snd_pcm_stream_t stream_of(Direction d) {
    return d == Direction::capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

class SystemCards : public CardSource {
public:
    std::vector<Card> cards() override {
        std::vector<Card> out;
        // Starting from -1 asks for the first card, and snd_card_next sets n back to -1 after the
        // last one.
        int n = -1;
        while (snd_card_next(&n) == 0 && n >= 0) {
            snd_ctl_t* ctl = nullptr;
            std::string hw = "hw:" + std::to_string(n);
            // A card whose control interface doesn't open is left out, and the listing goes on.
            if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
            snd_ctl_card_info_t* info;
            snd_ctl_card_info_alloca(&info);
            if (snd_ctl_card_info(ctl, info) == 0) {
                Card c;
                c.id = snd_ctl_card_info_get_id(info);
                c.name = snd_ctl_card_info_get_name(info);
                snd_pcm_info_t* pi;
                snd_pcm_info_alloca(&pi);
                for (Direction d : {Direction::capture, Direction::playback}) {
                    // Asks for device 0, the one the default PCM pattern opens; if the query
                    // succeeds, the card has a stream in that direction. A card with neither is
                    // still listed here and filtered out by endpoints().
                    snd_pcm_info_set_device(pi, 0);
                    snd_pcm_info_set_subdevice(pi, 0);
                    snd_pcm_info_set_stream(pi, stream_of(d));
                    bool ok = snd_ctl_pcm_info(ctl, pi) == 0;
                    (d == Direction::capture ? c.capture : c.playback) = ok;
                }
                out.push_back(std::move(c));
            }
            snd_ctl_close(ctl);
        }
        return out;
    }
};

class SystemMixer : public Mixer {
public:
    bool get_switch(const std::string& card_id, Direction d, bool& on) override {
        // Reading uses the first element that has a switch, and its front left channel stands for
        // the whole element.
        return each(card_id, d, [&](snd_mixer_elem_t* e) {
            int v = 0;
            int r = d == Direction::capture
                        ? snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &v)
                        : snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
            if (r == 0) on = v != 0;
            return r == 0;
        }, true);
    }
    bool set_switch(const std::string& card_id, Direction d, bool on) override {
        // Writing goes to every element with a switch and to all its channels, so muting doesn't
        // leave another switch of that direction on.
        return each(card_id, d, [&](snd_mixer_elem_t* e) {
            int r = d == Direction::capture ? snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0)
                                            : snd_mixer_selem_set_playback_switch_all(e, on ? 1 : 0);
            return r == 0;
        }, false);
    }

private:
    // Runs fn on every element with a switch of that direction (only the first when first_only);
    // true when there was one and every call succeeded.
    template <class Fn>
    bool each(const std::string& card_id, Direction d, Fn fn, bool first_only) {
        // Each call opens and closes its own mixer handle, so no mixer state is kept between
        // calls.
        snd_mixer_t* mx = nullptr;
        if (snd_mixer_open(&mx, 0) < 0) return false;
        std::string dev = "hw:CARD=" + card_id;
        bool ok = false;
        // The order matters: the card is attached, the simple-element class registered, and only
        // the load makes elements available to walk.
        if (snd_mixer_attach(mx, dev.c_str()) == 0 && snd_mixer_selem_register(mx, nullptr, nullptr) == 0 &&
            snd_mixer_load(mx) == 0) {
            bool all = true, any = false;
            for (auto* e = snd_mixer_first_elem(mx); e; e = snd_mixer_elem_next(e)) {
                bool has = d == Direction::capture ? snd_mixer_selem_has_capture_switch(e)
                                                   : snd_mixer_selem_has_playback_switch(e);
                if (!has) continue;
                any = true;
                // One failing element is remembered but doesn't stop the others from being set.
                if (!fn(e)) all = false;
                if (first_only) break;
            }
            // A card without a switch in that direction reports failure, not success.
            ok = any && all;
        }
        snd_mixer_close(mx);
        return ok;
    }
};

bool set_params(snd_pcm_t* pcm, std::string& err) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int r;
    unsigned rate = kSampleRate;
    // One period is 160 samples, 20 ms, and the buffer asks for eight of them: 1280 samples, or
    // 160 ms. ALSA may pick nearby sizes for both, but the rate must match exactly.
    snd_pcm_uframes_t period = kFrameSamples;
    snd_pcm_uframes_t buffer = kFrameSamples * 8;
    // The first call opens the full range of settings, each later one narrows it, and the last
    // installs the result. The chain stops at the first failure, so r still holds that step's
    // error for the message.
    if ((r = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
        (r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (r = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (r = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0 ||
        (r = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0 ||
        (r = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
        (r = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 || (r = snd_pcm_hw_params(pcm, hw)) < 0) {
        err = std::string("hw params: ") + snd_strerror(r);
        return false;
    }
    return true;
}

class AlsaCapture : public CaptureStream {
public:
    AlsaCapture(snd_pcm_t* pcm, PacketFn fn) : pcm_(pcm), fn_(std::move(fn)) {}
    ~AlsaCapture() override {
        // The thread has to be gone before the handle it reads from is closed.
        stop();
        snd_pcm_close(pcm_);
    }
    bool start() override {
        // Ends a previous run first: assigning to a std::thread that is still joinable would
        // terminate the process.
        stop();
        if (snd_pcm_prepare(pcm_) < 0) return false;
        // Set before the thread starts, or the loop could see false and leave at once.
        run_ = true;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void stop() override {
        run_ = false;
        // The packet callback may call stop on the capture thread itself, which cannot join
        // itself. Then only the flag is cleared, the loop ends once the callback returns, and a
        // later stop, start or destructor does the join.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
            snd_pcm_drop(pcm_);
        }
    }

private:
    void loop() {
        std::int16_t buf[kFrameSamples];
        // The loop waits before it reads, so capture must be started explicitly for data to
        // arrive.
        snd_pcm_start(pcm_);
        while (run_) {
            // Bounded waits, so stop is seen within 100 ms even on a device that went quiet.
            int w = snd_pcm_wait(pcm_, 100);
            if (!run_) break;
            // Zero means the wait timed out. A negative result goes on to the read, whose own
            // error is then handled below.
            if (w == 0) continue;
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf, kFrameSamples);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                // The pause keeps a device that can't be recovered from turning this loop into a
                // busy spin.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // Mono 16-bit frames take two bytes each, so a full read of 160 gives 320 bytes; a
            // short read is passed on as it is.
            if (n > 0) fn_(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n) * 2, false);
        }
    }
    snd_pcm_t* pcm_;
    PacketFn fn_;
    std::thread thread_;
    std::atomic<bool> run_{false};
};

class AlsaPlayback : public PlaybackStream {
public:
    AlsaPlayback(snd_pcm_t* pcm, DoneFn fn) : pcm_(pcm), fn_(std::move(fn)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~AlsaPlayback() override {
        {
            // Clearing the queue drops frames not yet taken. A frame already being written is
            // finished, but its done callback is skipped if quit_ is set before the check.
            std::lock_guard lk(m_);
            quit_ = true;
            queue_.clear();
            cv_.notify_all();
        }
        thread_.join();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    bool write(const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag) override {
        std::lock_guard lk(m_);
        if (quit_) return false;
        // The bytes are copied, so the caller's buffer is free again on return. The generation is
        // stored to tell later whether a reset came in between.
        queue_.push_back({std::vector<std::uint8_t>(data, data + bytes), tag, gen_});
        cv_.notify_all();
        return true;
    }
    void reset() override {
        std::unique_lock lk(m_);
        queue_.clear();
        // The frame now at the device is no longer in the queue; the new generation marks it
        // stale, so its tag is not returned.
        ++gen_;
        // Waiting for busy_ ensures that no done callback is running on return. A reset made from
        // within the callback skips the wait, as busy_ can't drop until that callback ends.
        if (std::this_thread::get_id() != thread_.get_id())
            cv_.wait(lk, [&] { return !busy_; });
    }

private:
    struct Item { std::vector<std::uint8_t> bytes; std::uintptr_t tag; std::uint64_t gen; };
    void loop() {
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return quit_ || !queue_.empty(); });
            if (quit_) return;
            Item it = std::move(queue_.front());
            queue_.pop_front();
            // Stays set through both the device write and the done callback, which is the span
            // reset has to wait for.
            busy_ = true;
            // The write can block for as long as the device is full, so the lock is released to
            // let write and reset get in.
            lk.unlock();
            const auto* p = reinterpret_cast<const std::int16_t*>(it.bytes.data());
            // With one 16-bit channel, a frame is two bytes: 320 bytes make 160 frames.
            snd_pcm_uframes_t left = it.bytes.size() / 2;
            while (left > 0) {
                snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
                if (n < 0) {
                    // After a recovered underrun the rest of the item is tried again. If recovery
                    // fails the rest is given up, but the tag is still returned, so the caller
                    // doesn't wait for it forever.
                    if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) break;
                    continue;
                }
                p += n;
                left -= static_cast<snd_pcm_uframes_t>(n);
            }
            lk.lock();
            // The generation is compared under the lock, but the callback runs without it, so it
            // may call write or reset itself.
            bool current = it.gen == gen_ && !quit_;
            lk.unlock();
            if (current) fn_(it.tag);
            lk.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }
    snd_pcm_t* pcm_;
    DoneFn fn_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    std::uint64_t gen_ = 0;
    bool quit_ = false;
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<CardSource> alsa_cards() { return std::make_unique<SystemCards>(); }
std::unique_ptr<Mixer> alsa_mixer() { return std::make_unique<SystemMixer>(); }

bool FakeMixer::get_switch(const std::string& card_id, Direction d, bool& on) {
    std::lock_guard lk(m_);
    if (fail_) return false;
    auto it = on_.find({card_id, d});
    // A switch that was never set reads as on, which means not muted.
    on = it == on_.end() ? true : it->second;
    return true;
}
bool FakeMixer::set_switch(const std::string& card_id, Direction d, bool on) {
    std::lock_guard lk(m_);
    if (fail_) return false;
    on_[{card_id, d}] = on;
    return true;
}
bool FakeMixer::is_on(const std::string& card_id, Direction d) {
    // The starting value is also the answer when the read is refused, so with fail set this
    // returns true whatever was stored.
    bool on = true;
    get_switch(card_id, d, on);
    return on;
}

AlsaPort::AlsaPort(std::unique_ptr<CardSource> cards, std::unique_ptr<Mixer> mixer, std::string pcm_pattern)
    : cards_(std::move(cards)), mixer_(std::move(mixer)), pattern_(std::move(pcm_pattern)) {}

std::string AlsaPort::pcm_name(const std::string& card_id) const {
    std::string s = pattern_;
    auto at = s.find("{id}");
    // Replaces only the first "{id}": card id "Box" gives "plughw:CARD=Box,DEV=0". A pattern
    // without the mark is used unchanged for every card.
    if (at != std::string::npos) s.replace(at, 4, card_id);
    return s;
}

std::vector<Endpoint> AlsaPort::endpoints(Direction d) {
    // Cards of the same name (two boxes) are told apart the way the other system does it:
    // the second one is "2- <name>", and so on.
    std::vector<Endpoint> out;
    std::map<std::string, int> seen;
    for (auto& c : cards_->cards()) {
        // Filtering comes before counting, so names are numbered per direction. A card may
        // therefore be "2- X" for playback but plain "X" for capture, if the first card of that
        // name can't capture.
        if (!(d == Direction::capture ? c.capture : c.playback)) continue;
        int k = ++seen[c.name];
        out.push_back({k == 1 ? c.name : std::to_string(k) + "- " + c.name, d, c.id});
    }
    return out;
}

bool AlsaPort::find(const std::string& name, Direction d, std::string& id) {
    // Works on a fresh listing, so a name with a number prefix follows the cards present now and
    // may mean another card after one is unplugged.
    for (auto& e : endpoints(d))
        if (e.name == name) {
            id = e.id;
            return true;
        }
    set_error("no endpoint named \"" + name + "\"");
    return false;
}

void AlsaPort::set_error(std::string e) {
    std::lock_guard lk(m_);
    error_ = std::move(e);
}

std::string AlsaPort::last_error() {
    // The text is copied out under the lock, as another thread may be replacing it.
    std::lock_guard lk(m_);
    return error_;
}

bool AlsaPort::get_mute(const std::string& name, Direction d, bool& muted) {
    std::string id;
    bool on = true;
    if (!find(name, d, id) || !mixer_->get_switch(id, d, on)) return false;
    // The mixer's sense is the reverse of mute. muted is written only on success.
    muted = !on;
    return true;
}

bool AlsaPort::set_mute(const std::string& name, Direction d, bool mute) {
    std::string id;
    if (!find(name, d, id)) return false;
    if (!mixer_->set_switch(id, d, !mute)) {
        set_error("mixer switch of card " + id + " failed");
        return false;
    }
    return true;
}

std::unique_ptr<CaptureStream> AlsaPort::open_capture(const std::string& name, PacketFn on_packet) {
    std::string id;
    if (!find(name, Direction::capture, id)) return nullptr;
    snd_pcm_t* pcm = nullptr;
    std::string dev = pcm_name(id);
    // Mode 0 opens the device in blocking mode.
    int r = snd_pcm_open(&pcm, dev.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (r < 0) {
        set_error(dev + ": " + snd_strerror(r));
        return nullptr;
    }
    std::string err;
    if (!set_params(pcm, err)) {
        // Until a stream object takes over the handle, each failure path has to close it here.
        snd_pcm_close(pcm);
        set_error(dev + ": " + err);
        return nullptr;
    }
    return std::make_unique<AlsaCapture>(pcm, std::move(on_packet));
}

std::unique_ptr<PlaybackStream> AlsaPort::open_playback(const std::string& name, DoneFn on_done) {
    std::string id;
    if (!find(name, Direction::playback, id)) return nullptr;
    snd_pcm_t* pcm = nullptr;
    std::string dev = pcm_name(id);
    int r = snd_pcm_open(&pcm, dev.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (r < 0) {
        set_error(dev + ": " + snd_strerror(r));
        return nullptr;
    }
    std::string err;
    if (!set_params(pcm, err) || snd_pcm_prepare(pcm) < 0) {
        snd_pcm_close(pcm);
        set_error(dev + ": " + err);
        return nullptr;
    }
    // The stream now owns the handle, and its constructor starts the playback thread, so the
    // device must be configured and prepared by this point.
    return std::make_unique<AlsaPlayback>(pcm, std::move(on_done));
}

}  // namespace qv::audio
