/*
 * Runs an audio port entirely in memory: packets pushed into a capture source reach a packet
 * callback on the stream's own thread, and bytes written to a playback stream collect in a sink
 * until complete() hands their tags back. Streams hold only a reference to their source or sink,
 * which keeps the queue, flags, mutex and condition variable, so that state outlives a stream.
 * Callbacks run with that mutex released. The port maps names to sources and sinks, and a separate
 * endpoint list decides which names can be opened.
 */
#include "qv/audio/memory_port.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qv::audio {

namespace {
// Set while this thread runs a done callback, so a reset from inside it does not wait on itself.
thread_local bool t_in_completion = false;
}

// ---- capture ----------------------------------------------------------------------------

void MemoryCaptureSource::push(const std::uint8_t* data, std::size_t bytes, bool silent) {
    // Needs no open stream: packets wait in the queue and go out in order once a stream is
    // started.
    std::lock_guard lk(m_);
    queue_.push_back({std::vector<std::uint8_t>(data, data + bytes), silent});
    cv_.notify_all();
}

// Cuts the samples into packets, the last one possibly shorter: 10 samples in packets of 4 give 4,
// 4 and 2 samples, pushed as 8, 8 and 4 bytes. A packet size of zero would never advance the loop,
// so it pushes nothing.
void MemoryCaptureSource::push_samples(const std::int16_t* s, std::size_t count, std::size_t packet_samples) {
    if (packet_samples == 0) return;
    for (std::size_t i = 0; i < count; i += packet_samples) {
        std::size_t n = std::min(packet_samples, count - i);
        push(reinterpret_cast<const std::uint8_t*>(s + i), n * 2);
    }
}

// True once the queue is empty and the last callback has returned, false on timeout. With no
// running stream, a queue that holds packets does not drain, so the wait runs to its limit.
bool MemoryCaptureSource::wait_drained(int timeout_ms) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return queue_.empty() && !busy_; });
}

bool MemoryCaptureSource::streaming() {
    std::lock_guard lk(m_);
    return open_ && started_;
}

class MemoryCapture : public CaptureStream {
public:
    MemoryCapture(MemoryCaptureSource& src, PacketFn fn) : src_(src), fn_(std::move(fn)) {
        std::lock_guard lk(src_.m_);
        src_.open_ = true;
    }
    ~MemoryCapture() override {
        stop();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lk(src_.m_);
        src_.open_ = false;
    }
    // The old thread has to be gone before quit_ is cleared, or it could miss the request to end
    // and share the queue with the new one.
    bool start() override {
        stop();
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard lk(src_.m_);
            src_.started_ = true;
            quit_ = false;
        }
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    // From another thread, returns only after a callback in progress has ended. Packets still
    // queued are kept for the next start.
    void stop() override {
        {
            std::lock_guard lk(src_.m_);
            src_.started_ = false;
            quit_ = true;
            src_.cv_.notify_all();
        }
        // Called from inside the callback, the thread ends by itself after it returns.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void loop() {
        std::unique_lock lk(src_.m_);
        for (;;) {
            src_.cv_.wait(lk, [&] { return quit_ || !src_.queue_.empty(); });
            // Tested before the queue is touched, so a stop wins over waiting packets.
            if (quit_) return;
            auto p = std::move(src_.queue_.front());
            src_.queue_.pop_front();
            // Set under the same lock that removed the packet, so wait_drained cannot see an empty
            // queue while this packet is still undelivered.
            src_.busy_ = true;
            // The callback runs unlocked because it may push more packets or call stop, both of
            // which take this mutex.
            lk.unlock();
            fn_(p.bytes.data(), p.bytes.size(), p.silent);
            lk.lock();
            src_.busy_ = false;
            src_.cv_.notify_all();
        }
    }
    MemoryCaptureSource& src_;
    PacketFn fn_;
    std::thread thread_;
    bool quit_ = false;  // guarded by src_.m_
};

// ---- playback ---------------------------------------------------------------------------

std::vector<std::uint8_t> MemoryPlaybackSink::written() {
    std::lock_guard lk(m_);
    return written_;
}
std::size_t MemoryPlaybackSink::frames_written() {
    std::lock_guard lk(m_);
    return frames_;
}
// Counts writes whose completion has not been taken up yet; a tag whose callback is running is
// already out.
std::size_t MemoryPlaybackSink::pending() {
    std::lock_guard lk(m_);
    return pending_.size();
}
std::size_t MemoryPlaybackSink::max_pending() {
    std::lock_guard lk(m_);
    return max_pending_;
}
bool MemoryPlaybackSink::is_open() {
    std::lock_guard lk(m_);
    return open_;
}
// Forgets what was recorded but leaves pending completions in place, so the peak restarts from the
// current backlog: with 3 writes pending, max_pending_ becomes 3, not 0.
void MemoryPlaybackSink::clear() {
    std::lock_guard lk(m_);
    written_.clear();
    frames_ = 0;
    max_pending_ = pending_.size();
}

// Hands back up to n tags, oldest first, on the calling thread and returns how many it finished.
// It stops early when nothing is pending or the stream is closed.
std::size_t MemoryPlaybackSink::complete(std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        DoneFn fn;
        std::uintptr_t tag;
        {
            std::lock_guard lk(m_);
            if (pending_.empty() || !open_) break;
            auto p = pending_.front();
            pending_.pop_front();
            // An entry from before a reset or reopen is dropped without a callback and does not
            // count towards n.
            if (p.gen != gen_) continue;
            tag = p.tag;
            // Copied under the lock, because the call below runs without it.
            fn = done_;
            // Counted before the lock is released, so a reset on another thread sees this
            // completion and waits for it.
            ++completing_;
        }
        t_in_completion = true;
        if (fn) fn(tag);
        t_in_completion = false;
        {
            std::lock_guard lk(m_);
            --completing_;
            cv_.notify_all();
        }
        ++done;
    }
    return done;
}

void MemoryPlaybackSink::auto_loop() {
    std::unique_lock lk(m_);
    for (;;) {
        // Sleeps through a closed sink too; otherwise complete(1) would return at once and this
        // loop would spin.
        cv_.wait(lk, [&] { return auto_stop_ || (!pending_.empty() && open_); });
        if (auto_stop_) return;
        // complete() takes the same mutex itself, so it has to be free here.
        lk.unlock();
        complete(1);
        lk.lock();
    }
}

// Starts or ends the thread that completes writes by itself. Repeating the current setting does
// nothing, so there is at most one such thread.
void MemoryPlaybackSink::set_auto_complete(bool on) {
    std::unique_lock lk(m_);
    if (on == auto_) return;
    auto_ = on;
    if (on) {
        auto_stop_ = false;
        auto_thread_ = std::thread([this] { auto_loop(); });
    } else {
        auto_stop_ = true;
        cv_.notify_all();
        // The thread needs this mutex to wake and see auto_stop_, so joining while still holding
        // it would deadlock.
        lk.unlock();
        if (auto_thread_.joinable()) auto_thread_.join();
    }
}

class MemoryPlayback : public PlaybackStream {
public:
    MemoryPlayback(MemoryPlaybackSink& s, DoneFn fn) : s_(s) {
        std::lock_guard lk(s_.m_);
        s_.open_ = true;
        s_.done_ = std::move(fn);
        s_.pending_.clear();
        // Each stream gets a new generation, which tells its writes from those of an earlier
        // stream on the same sink.
        ++s_.gen_;
    }
    ~MemoryPlayback() override {
        // Waits for completions on other threads before done_ is cleared below.
        reset();
        std::lock_guard lk(s_.m_);
        s_.open_ = false;
        s_.done_ = nullptr;
    }
    bool write(const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag) override {
        std::lock_guard lk(s_.m_);
        if (!s_.open_) return false;
        s_.written_.insert(s_.written_.end(), data, data + bytes);
        // Counts one frame per write, whatever its size in bytes.
        ++s_.frames_;
        s_.pending_.push_back({tag, s_.gen_});
        s_.max_pending_ = std::max(s_.max_pending_, s_.pending_.size());
        s_.cv_.notify_all();
        return true;
    }
    // Drops all pending tags without calling back for them; the recorded bytes stay.
    void reset() override {
        std::unique_lock lk(s_.m_);
        s_.pending_.clear();
        ++s_.gen_;
        // A completion already running on another thread finishes before reset returns.
        s_.cv_.wait(lk, [&] { return s_.completing_ <= (t_in_completion ? 1 : 0); });
    }

private:
    MemoryPlaybackSink& s_;
};

// ---- port -------------------------------------------------------------------------------

MemoryPort::~MemoryPort() {
    // Joins the auto-complete threads while the sinks they use still exist.
    for (auto& [k, s] : plays_) s->set_auto_complete(false);
}

// Adding a name twice lists two endpoints, but both share one source or sink.
void MemoryPort::add(const std::string& name, Direction d) {
    std::lock_guard lk(m_);
    eps_.push_back({name, d, false});
    if (d == Direction::capture) {
        auto& c = caps_[name];
        if (!c) c = std::make_unique<MemoryCaptureSource>();
    } else {
        auto& p = plays_[name];
        if (!p) p = std::make_unique<MemoryPlaybackSink>();
    }
}

// Removes every endpoint with this name and direction. The source or sink stays, so references to
// it remain valid and a later add finds it again with its contents.
void MemoryPort::remove(const std::string& name, Direction d) {
    std::lock_guard lk(m_);
    std::erase_if(eps_, [&](const Ep& e) { return e.name == name && e.d == d; });
}

bool MemoryPort::has(const std::string& name, Direction d) {
    return std::any_of(eps_.begin(), eps_.end(), [&](const Ep& e) { return e.name == name && e.d == d; });
}

// Looks at all endpoints of the name, since set_mute switches just one of several.
bool MemoryPort::muted(const std::string& name, Direction d) {
    std::lock_guard lk(m_);
    for (auto& e : eps_)
        if (e.name == name && e.d == d && e.muted) return true;
    return false;
}

std::vector<MemoryPort::MuteChange> MemoryPort::mute_log() {
    std::lock_guard lk(m_);
    return log_;
}

MemoryCaptureSource& MemoryPort::capture(const std::string& name) {
    std::lock_guard lk(m_);
    auto& c = caps_[name];
    if (!c) c = std::make_unique<MemoryCaptureSource>();
    return *c;
}

MemoryPlaybackSink& MemoryPort::playback(const std::string& name) {
    std::lock_guard lk(m_);
    auto& p = plays_[name];
    if (!p) p = std::make_unique<MemoryPlaybackSink>();
    return *p;
}

std::vector<Endpoint> MemoryPort::endpoints(Direction d) {
    std::lock_guard lk(m_);
    std::vector<Endpoint> out;
    // The id is the position in the list of both directions: capture, playback, capture gives the
    // capture endpoints ids 0 and 2. Removing an endpoint shifts the ids after it.
    for (std::size_t i = 0; i < eps_.size(); ++i)
        if (eps_[i].d == d) out.push_back({eps_[i].name, d, std::to_string(i)});
    return out;
}

bool MemoryPort::get_mute(const std::string& name, Direction d, bool& muted) {
    std::lock_guard lk(m_);
    for (auto& e : eps_)
        if (e.name == name && e.d == d) {
            muted = e.muted;
            return true;
        }
    return false;
}

bool MemoryPort::set_mute(const std::string& name, Direction d, bool mute) {
    std::lock_guard lk(m_);
    if (!mute && fail_unmute_) return false;
    // Like a mixer chosen by name: the last endpoint of that name is the one switched.
    for (auto it = eps_.rbegin(); it != eps_.rend(); ++it)
        if (it->name == name && it->d == d) {
            it->muted = mute;
            // Logged on every successful call, even when the state was already the same.
            log_.push_back({name, d, mute});
            return true;
        }
    return false;
}

// Holds m_ across has(), which takes no lock itself, and across the stream's constructor, which
// locks the source. The order is therefore port first, then source.
std::unique_ptr<CaptureStream> MemoryPort::open_capture(const std::string& name, PacketFn on_packet) {
    std::lock_guard lk(m_);
    if (fail_open_ || !has(name, Direction::capture)) return nullptr;
    return std::make_unique<MemoryCapture>(*caps_[name], std::move(on_packet));
}

std::unique_ptr<PlaybackStream> MemoryPort::open_playback(const std::string& name, DoneFn on_done) {
    std::lock_guard lk(m_);
    if (fail_open_ || !has(name, Direction::playback)) return nullptr;
    return std::make_unique<MemoryPlayback>(*plays_[name], std::move(on_done));
}

}  // namespace qv::audio
