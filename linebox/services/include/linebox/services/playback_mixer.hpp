#pragma once
// One writer per playback endpoint. A box's playback device takes one user at a time, yet
// both the DTMF tones and the file player feed it: each source gets a stream of its own from
// the mixer, and the mixer sums the sources' frames and keeps a few mixed frames at the
// device. A source's frame is done (its tag comes back) when the mixed frame that carried it
// is done. Works over any port: ALSA, the simulator's sockets or memory.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv/audio/port.hpp"

namespace linebox::services {

class PlaybackMixer : public std::enable_shared_from_this<PlaybackMixer> {
public:
    // Mixed frames kept at the device at once (60 ms).
    static constexpr std::size_t kInFlight = 3;

    PlaybackMixer(qv::audio::Port& port, std::string name);
    ~PlaybackMixer();

    // A source's stream. The device is opened with the first source and closed with the last;
    // nullptr when the device cannot be opened. Writes take up to one frame (320 bytes; a
    // shorter one is padded with silence).
    std::unique_ptr<qv::audio::PlaybackStream> open_source(qv::audio::DoneFn on_done);
    const std::string& name() const { return name_; }
    std::size_t sources();

private:
    class Source;
    struct Queued { std::vector<std::int16_t> samples; std::uintptr_t tag; };
    struct SourceState {
        qv::audio::DoneFn done;
        std::deque<Queued> queue;
        std::uint64_t gen = 0;   // bumped by reset: older in-flight frames complete silently
        int completing = 0;
    };
    struct Carried { int source; std::uintptr_t tag; std::uint64_t gen; };
    struct Mixed { std::uintptr_t seq; std::vector<Carried> carried; };

    bool write(int id, const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag);
    void reset(int id);
    void close(int id);
    void pump();
    void on_device_done(std::uintptr_t seq);

    qv::audio::Port& port_;
    std::string name_;
    std::recursive_mutex pump_m_;  // keeps the order of device writes; re-entered from a done callback
    std::mutex m_;
    std::condition_variable cv_;
    std::unique_ptr<qv::audio::PlaybackStream> device_;
    std::map<int, SourceState> sources_;
    std::deque<Mixed> in_flight_;
    int next_id_ = 1;
    std::uintptr_t next_seq_ = 1;
};

// A port that hands out, for each playback endpoint, streams of one shared mixer instead of
// opening the device again. Everything else goes to the port below.
class MixingPort : public qv::audio::Port {
public:
    explicit MixingPort(qv::audio::Port& below) : below_(below) {}
    std::vector<qv::audio::Endpoint> endpoints(qv::audio::Direction d) override { return below_.endpoints(d); }
    bool get_mute(const std::string& name, qv::audio::Direction d, bool& muted) override {
        return below_.get_mute(name, d, muted);
    }
    bool set_mute(const std::string& name, qv::audio::Direction d, bool mute) override {
        return below_.set_mute(name, d, mute);
    }
    std::unique_ptr<qv::audio::CaptureStream> open_capture(const std::string& name,
                                                           qv::audio::PacketFn on_packet) override {
        return below_.open_capture(name, std::move(on_packet));
    }
    std::unique_ptr<qv::audio::PlaybackStream> open_playback(const std::string& name,
                                                             qv::audio::DoneFn on_done) override;
    std::string last_error() override { return below_.last_error(); }

private:
    qv::audio::Port& below_;
    std::mutex m_;
    std::map<std::string, std::weak_ptr<PlaybackMixer>> mixers_;
};

}  // namespace linebox::services
