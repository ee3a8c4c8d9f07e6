#include "linebox/services/playback_mixer.hpp"

#include <algorithm>
#include <cstring>

namespace linebox::services {

namespace {
// The source whose done callback runs on this thread, so that a reset or close from inside
// it does not wait for itself.
thread_local const void* t_mixer = nullptr;
thread_local int t_source = 0;
}  // namespace

class PlaybackMixer::Source : public qv::audio::PlaybackStream {
public:
    Source(std::shared_ptr<PlaybackMixer> mixer, int id) : mixer_(std::move(mixer)), id_(id) {}
    ~Source() override { mixer_->close(id_); }
    bool write(const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag) override {
        return mixer_->write(id_, data, bytes, tag);
    }
    void reset() override { mixer_->reset(id_); }

private:
    std::shared_ptr<PlaybackMixer> mixer_;
    int id_;
};

PlaybackMixer::PlaybackMixer(qv::audio::Port& port, std::string name) : port_(port), name_(std::move(name)) {}

PlaybackMixer::~PlaybackMixer() {
    std::unique_ptr<qv::audio::PlaybackStream> dev;
    {
        std::lock_guard lk(m_);
        dev = std::move(device_);
    }
}

std::size_t PlaybackMixer::sources() {
    std::lock_guard lk(m_);
    return sources_.size();
}

std::unique_ptr<qv::audio::PlaybackStream> PlaybackMixer::open_source(qv::audio::DoneFn on_done) {
    std::lock_guard lk(m_);
    if (!device_) {
        device_ = port_.open_playback(name_, [this](std::uintptr_t seq) { on_device_done(seq); });
        if (!device_) return nullptr;
        in_flight_.clear();
    }
    int id = next_id_++;
    sources_[id].done = std::move(on_done);
    return std::make_unique<Source>(shared_from_this(), id);
}

bool PlaybackMixer::write(int id, const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag) {
    if (bytes > qv::audio::kFrameBytes || bytes % 2 != 0 || (bytes > 0 && !data)) return false;
    {
        std::lock_guard lk(m_);
        auto it = sources_.find(id);
        if (it == sources_.end() || !device_) return false;
        Queued q{std::vector<std::int16_t>(qv::audio::kFrameSamples, 0), tag};
        if (bytes) std::memcpy(q.samples.data(), data, bytes);
        it->second.queue.push_back(std::move(q));
    }
    pump();
    return true;
}

void PlaybackMixer::pump() {
    std::lock_guard plk(pump_m_);
    for (;;) {
        std::int32_t sum[qv::audio::kFrameSamples] = {};
        std::int16_t frame[qv::audio::kFrameSamples];
        qv::audio::PlaybackStream* dev = nullptr;
        std::uintptr_t seq = 0;
        {
            std::lock_guard lk(m_);
            if (!device_ || in_flight_.size() >= kInFlight) return;
            Mixed rec;
            for (auto& [id, src] : sources_) {
                if (src.queue.empty()) continue;
                const auto& s = src.queue.front().samples;
                for (std::size_t i = 0; i < qv::audio::kFrameSamples; ++i) sum[i] += s[i];
                rec.carried.push_back({id, src.queue.front().tag, src.gen});
                src.queue.pop_front();
            }
            if (rec.carried.empty()) return;
            rec.seq = seq = next_seq_++;
            in_flight_.push_back(std::move(rec));
            dev = device_.get();
        }
        for (std::size_t i = 0; i < qv::audio::kFrameSamples; ++i)
            frame[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
        if (!dev->write(reinterpret_cast<const std::uint8_t*>(frame), qv::audio::kFrameBytes, seq)) {
            // The device took nothing: the frame is dropped as a device that is gone would.
            std::lock_guard lk(m_);
            std::erase_if(in_flight_, [&](const Mixed& m) { return m.seq == seq; });
            return;
        }
    }
}

void PlaybackMixer::on_device_done(std::uintptr_t seq) {
    struct Call { int source; qv::audio::DoneFn fn; std::uintptr_t tag; };
    std::vector<Call> calls;
    {
        std::lock_guard lk(m_);
        auto it = std::find_if(in_flight_.begin(), in_flight_.end(), [&](const Mixed& m) { return m.seq == seq; });
        if (it == in_flight_.end()) return;
        for (const Carried& c : it->carried) {
            auto s = sources_.find(c.source);
            if (s == sources_.end() || s->second.gen != c.gen || !s->second.done) continue;
            ++s->second.completing;
            calls.push_back({c.source, s->second.done, c.tag});
        }
        in_flight_.erase(it);
    }
    for (const Call& c : calls) {
        t_mixer = this;
        t_source = c.source;
        c.fn(c.tag);
        t_mixer = nullptr;
        t_source = 0;
        std::lock_guard lk(m_);
        auto s = sources_.find(c.source);  // a source may have closed itself from its callback
        if (s != sources_.end()) --s->second.completing;
        cv_.notify_all();
    }
    pump();
}

void PlaybackMixer::reset(int id) {
    std::unique_lock lk(m_);
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    it->second.queue.clear();
    ++it->second.gen;
    int self = (t_mixer == this && t_source == id) ? 1 : 0;
    cv_.wait(lk, [&] {
        auto s = sources_.find(id);
        return s == sources_.end() || s->second.completing <= self;
    });
}

void PlaybackMixer::close(int id) {
    reset(id);
    {
        std::lock_guard lk(m_);
        sources_.erase(id);
        if (!sources_.empty()) return;
    }
    std::unique_ptr<qv::audio::PlaybackStream> dev;
    {
        std::lock_guard plk(pump_m_);
        std::lock_guard lk(m_);
        if (!sources_.empty()) return;
        dev = std::move(device_);
        in_flight_.clear();
    }
    // Destroyed outside the locks: its completion thread may be waiting for them.
}

std::unique_ptr<qv::audio::PlaybackStream> MixingPort::open_playback(const std::string& name,
                                                                     qv::audio::DoneFn on_done) {
    std::lock_guard lk(m_);
    std::shared_ptr<PlaybackMixer> mixer = mixers_[name].lock();
    if (!mixer) {
        mixer = std::make_shared<PlaybackMixer>(below_, name);
        mixers_[name] = mixer;
    }
    return mixer->open_source(std::move(on_done));
}

}  // namespace linebox::services
