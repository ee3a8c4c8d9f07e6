#pragma once
// An in-memory audio port for tests: scripted endpoints, capture fed packet by packet,
// playback sinks that keep every frame and complete them on demand.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "qv/audio/port.hpp"

namespace qv::audio {

class MemoryPort;

// One scripted capture endpoint. Packets pushed here are delivered on the stream's own
// thread while it is started; packets pushed while stopped wait.
class MemoryCaptureSource {
public:
    void push(const std::uint8_t* data, std::size_t bytes, bool silent = false);
    // Splits samples into packets of `packet_samples` (the last one may be shorter).
    void push_samples(const std::int16_t* s, std::size_t count, std::size_t packet_samples);
    // Waits (bounded) until every pushed packet has been delivered; false on timeout.
    bool wait_drained(int timeout_ms = 5000);
    bool streaming();  // a stream is open and started

private:
    friend class MemoryPort;
    friend class MemoryCapture;
    struct Packet { std::vector<std::uint8_t> bytes; bool silent; };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Packet> queue_;
    bool started_ = false;
    bool open_ = false;
    bool busy_ = false;
};

// One playback endpoint: keeps every written frame; pending frames complete on complete(n)
// or, in auto mode, on a thread of their own as soon as they are written.
class MemoryPlaybackSink {
public:
    std::vector<std::uint8_t> written();  // every byte written since open (or clear)
    std::size_t frames_written();
    std::size_t pending();
    std::size_t max_pending();
    // Completes up to n oldest pending frames on the calling thread; returns how many.
    std::size_t complete(std::size_t n);
    void set_auto_complete(bool on);
    bool is_open();
    void clear();

private:
    friend class MemoryPort;
    friend class MemoryPlayback;
    struct Pending { std::uintptr_t tag; std::uint64_t gen; };
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> written_;
    std::size_t frames_ = 0;
    std::deque<Pending> pending_;
    std::size_t max_pending_ = 0;
    DoneFn done_;
    std::uint64_t gen_ = 0;  // bumped by reset and close: stale completions are dropped
    bool open_ = false;
    bool auto_ = false;
    int completing_ = 0;
    std::thread auto_thread_;
    bool auto_stop_ = false;
    void auto_loop();
};

class MemoryPort : public Port {
public:
    ~MemoryPort() override;
    // Adds an endpoint; several may share a name (they are told apart by index).
    void add(const std::string& name, Direction d);
    void remove(const std::string& name, Direction d);
    bool muted(const std::string& name, Direction d);
    // Every mute change so far, as (name, direction, mute).
    struct MuteChange { std::string name; Direction direction; bool mute; };
    std::vector<MuteChange> mute_log();
    void fail_open(bool on) { fail_open_ = on; }
    void fail_unmute(bool on) { fail_unmute_ = on; }
    MemoryCaptureSource& capture(const std::string& name);
    MemoryPlaybackSink& playback(const std::string& name);

    std::vector<Endpoint> endpoints(Direction d) override;
    bool get_mute(const std::string& name, Direction d, bool& muted) override;
    bool set_mute(const std::string& name, Direction d, bool mute) override;
    std::unique_ptr<CaptureStream> open_capture(const std::string& name, PacketFn on_packet) override;
    std::unique_ptr<PlaybackStream> open_playback(const std::string& name, DoneFn on_done) override;

private:
    struct Ep { std::string name; Direction d; bool muted = false; };
    std::mutex m_;
    std::vector<Ep> eps_;
    std::vector<MuteChange> log_;
    std::map<std::string, std::unique_ptr<MemoryCaptureSource>> caps_;
    std::map<std::string, std::unique_ptr<MemoryPlaybackSink>> plays_;
    bool fail_open_ = false;
    bool fail_unmute_ = false;
    bool has(const std::string& name, Direction d);
};

}  // namespace qv::audio
