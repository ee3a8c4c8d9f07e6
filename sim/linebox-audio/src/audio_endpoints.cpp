/*
 * Gives each simulated box an audio function on its own Unix packet socket. One serving thread
 * accepts hosts, reads their requests and stores the samples they play, while public calls fill a
 * per-slot script of 8 kHz samples. The script reaches the hosts when send_frames or tick is
 * called; nothing here runs on a clock of its own. Slots, connections and scripts are shared under
 * one mutex, and an eventfd makes the serving thread reread the slot list after a change. A slot
 * has to be added before its script, playback or recording can be used.
 */
#include "linebox_sim/audio_endpoints.hpp"

#include <poll.h>
#include <samplerate.h>
#include <sndfile.h>
#include <spandsp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "qv/audio/socket_protocol.hpp"

namespace linebox_sim {
namespace proto = qv::audio::socket_proto;

namespace {
// Lowest byte first: 0x01020304 is stored as 04 03 02 01, whatever the byte order of the machine.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Inverse of put32; p must have four readable bytes, so callers check the packet length first.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
}  // namespace

// One connected host. It owns its descriptor and is held by shared_ptr, so a thread still polling
// or sending on it keeps the descriptor open, and its number from being reused, after the slot has
// dropped it.
struct AudioEndpoints::Conn {
    int fd = -1;
    bool capturing = false;
    // Also the number carried by the last frame sent: the first frame is 1, so taken == sent means
    // that nothing is outstanding.
    std::uint32_t sent = 0;   // 'f' packets sent
    std::uint32_t taken = 0;  // from the host's last 'r'
    // Kept per connection, since a notice must go back to the host that played the packet; they
    // vanish with the connection.
    std::vector<std::array<std::uint8_t, 5>> held;  // 'd' notices kept back by hold_playback
    explicit Conn(int f) : fd(f) {}
    ~Conn() { ::close(fd); }
};

// State of one box's audio function, guarded by m_. It sits behind a unique_ptr so that its
// address stays the same when slots_ grows, which serve relies on while it polls.
struct AudioEndpoints::Slot {
    int index = -1;
    std::string name;
    std::string path;
    int listen_fd = -1;
    std::vector<std::shared_ptr<Conn>> conns;
    std::deque<std::int16_t> script;
    std::vector<std::int16_t> received;
    // Stored and reported flags: they change neither the frames sent nor the samples kept.
    bool mic_muted = false, play_muted = false;
    bool hold_play = false;
    struct Busy {
        bool on = false;
        // A 400 Hz tone has 2 * pi * 400 / 8000, about 0.314, so one period takes 20 samples.
        double step = 0;  // radians per sample
        // Lengths in samples, and the place within one on-off cycle.
        std::size_t on_n = 0, off_n = 0, pos = 0;
        int amplitude = 0;
        // Gives one sample and moves the cadence on. With 500 ms on and 500 ms off, positions 0 to
        // 3999 are the sine, 4000 to 7999 are zero, and then pos wraps to 0, so each burst starts
        // at phase zero.
        std::int16_t next() {
            std::int16_t v = 0;
            if (pos < on_n) v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(step * double(pos))));
            if (++pos >= on_n + off_n) pos = 0;
            return v;
        }
    } busy;
    SNDFILE* rec = nullptr;
    long rec_samples = 0;
    // Closes a recording still under way when its slot is removed or the endpoints are destroyed.
    ~Slot() {
        if (rec) sf_close(rec);
    }
};

AudioEndpoints::AudioEndpoints(SimServer& server) : server_(server) {
    // Must exist before the thread starts, because serve polls it from its first pass.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

AudioEndpoints::~AudioEndpoints() {
    {
        // Set under the lock that serve holds when it tests the flag; the wake then cuts its poll
        // short instead of leaving the join to wait up to a second.
        std::lock_guard lk(m_);
        stop_ = true;
    }
    wake();
    // Slots and descriptors are released after the join, when the serving thread can no longer use
    // them.
    thread_.join();
    for (auto& s : slots_) {
        s->conns.clear();
        if (s->listen_fd >= 0) {
            ::close(s->listen_fd);
            ::unlink(s->path.c_str());
        }
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Makes the poll in serve return, so that it builds its descriptor list again. The written value
// carries no meaning.
void AudioEndpoints::wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

// Null for an unknown slot. The caller holds m_, and the pointer is good only until the lock is
// released, as remove may then free the slot.
AudioEndpoints::Slot* AudioEndpoints::find(int slot) {
    for (auto& s : slots_)
        if (s->index == slot) return s.get();
    return nullptr;
}

// As find, but for calls that need the slot; audio_command turns the exception into an error
// reply.
AudioEndpoints::Slot& AudioEndpoints::must(int slot) {
    Slot* s = find(slot);
    if (!s) throw std::out_of_range("no audio for slot " + std::to_string(slot));
    return *s;
}

void AudioEndpoints::add(int slot, const std::string& name) {
    std::lock_guard lk(m_);
    if (find(slot)) throw std::runtime_error("audio slot in use");
    auto s = std::make_unique<Slot>();
    s->index = slot;
    s->name = name;
    // The path is built from the slot number, so hosts find a box by its index. A socket file left
    // at that path has to go first, or bind would fail with the address in use.
    s->path = server_.folder() + "/" + proto::kSocketPrefix + std::to_string(slot) + proto::kSocketSuffix;
    ::unlink(s->path.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Using >= keeps room for the terminating zero: with the 108 bytes Linux gives sun_path, a
    // path of 107 characters fits and one of 108 is refused.
    if (s->path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + s->path);
    std::memcpy(addr.sun_path, s->path.c_str(), s->path.size() + 1);
    // SEQPACKET keeps packet borders, so one recv gives one protocol packet and no framing is
    // needed.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot serve " + s->path);
    }
    s->listen_fd = fd;
    // The slot becomes visible to serve only here, once its socket is listening.
    slots_.push_back(std::move(s));
    wake();
}

// Unknown slots are ignored. Connections close with the slot unless another thread still holds a
// reference to them.
void AudioEndpoints::remove(int slot) {
    std::lock_guard lk(m_);
    auto it = std::find_if(slots_.begin(), slots_.end(), [&](auto& s) { return s->index == slot; });
    if (it == slots_.end()) return;
    ::close((*it)->listen_fd);
    ::unlink((*it)->path.c_str());
    slots_.erase(it);
    wake();
    // A wait_consumed on this slot must look again: it counts a slot that is gone as consumed.
    cv_.notify_all();
}

// Each pass copies the descriptors under the lock, polls with the lock released so that public
// calls can go on, then locks again and handles what is ready.
void AudioEndpoints::serve() {
    for (;;) {
        std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
        // Runs parallel to fds: entry i names the slot of fds[i], and its connection, or null for
        // a listening socket. Entry 0 is a placeholder for the wake descriptor.
        std::vector<std::pair<Slot*, std::shared_ptr<Conn>>> who{{nullptr, nullptr}};
        {
            std::lock_guard lk(m_);
            if (stop_) return;
            for (auto& s : slots_) {
                fds.push_back({s->listen_fd, POLLIN, 0});
                who.push_back({s.get(), nullptr});
                for (auto& c : s->conns) {
                    fds.push_back({c->fd, POLLIN, 0});
                    who.push_back({s.get(), c});
                }
            }
        }
        // On a timeout or an error the lists are simply built again.
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        std::lock_guard lk(m_);
        if (stop_) return;
        if (fds[0].revents & POLLIN) {
            // Reading resets the eventfd counter; otherwise every later poll would return at once.
            std::uint64_t v;
            (void)!::read(wake_fd_, &v, sizeof v);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Slot* s = who[i].first;
            // The slot may have been removed during the poll or the wait for the lock, so its
            // pointer is looked up among the living ones before it is used.
            if (std::none_of(slots_.begin(), slots_.end(), [&](auto& p) { return p.get() == s; })) continue;
            if (!who[i].second) {
                // The listening socket is non-blocking, so a host that gave up in the meantime
                // leads to an error here and not to a stall under the lock.
                int cfd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (cfd < 0) continue;
                auto c = std::make_shared<Conn>(cfd);
                // The greeting goes out before the connection joins conns, so it comes before any
                // frame or answer.
                std::vector<std::uint8_t> hello{static_cast<std::uint8_t>(proto::kHello), proto::kVersion};
                hello.insert(hello.end(), s->name.begin(), s->name.end());
                (void)::send(cfd, hello.data(), hello.size(), MSG_NOSIGNAL);
                s->conns.push_back(c);
                continue;
            }
            auto& c = who[i].second;
            std::uint8_t buf[proto::kMaxPacket];
            // Accepted sockets are blocking, hence MSG_DONTWAIT: a read with nothing there must
            // not hold m_.
            ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
            // Zero means that the host closed its end. EAGAIN and EINTR keep the connection for
            // the next pass; other errors drop it.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                std::erase(s->conns, c);
                // A host that has left no longer counts in wait_consumed, so waiters test again.
                cv_.notify_all();
                continue;
            }
            if (n > 0) handle(*s, *c, buf, static_cast<std::size_t>(n));
        }
    }
}

// Under m_, on the serving thread.
void AudioEndpoints::handle(Slot& s, Conn& c, const std::uint8_t* p, std::size_t n) {
    // An answer is four bytes: the kind, the request it belongs to, 0 for success or 1 for
    // failure, and a value that only the mute query fills.
    auto answer = [&](char req, bool ok, std::uint8_t value = 0) {
        std::uint8_t a[4] = {static_cast<std::uint8_t>(proto::kAnswer), static_cast<std::uint8_t>(req),
                             std::uint8_t(ok ? 0 : 1), value};
        (void)::send(c.fd, a, sizeof a, MSG_NOSIGNAL);
    };
    // serve calls this with n of at least 1, so the kind can be read; each case checks the length
    // it needs beyond that.
    switch (p[0]) {
        case proto::kSetMute:
            // Byte 1 picks the direction, nonzero for playback and zero for the microphone; byte 2
            // is the new state.
            if (n < 3) return answer(proto::kSetMute, false);
            (p[1] ? s.play_muted : s.mic_muted) = p[2] != 0;
            // The box's own view of its audio function, as its mute-status answer reports it.
            if (server_.has_slot(s.index)) server_.box(s.index).set_mute(s.mic_muted, s.play_muted);
            return answer(proto::kSetMute, true);
        case proto::kGetMute:
            if (n < 2) return answer(proto::kGetMute, false);
            return answer(proto::kGetMute, true, (p[1] ? s.play_muted : s.mic_muted) ? 1 : 0);
        case proto::kStart:
            c.capturing = true;
            return answer(proto::kStart, true);
        case proto::kStop:
            c.capturing = false;
            answer(proto::kStop, true);
            // The connection has just dropped out of the wait_consumed condition, which may
            // complete it.
            cv_.notify_all();
            return;
        case proto::kTaken:
            // A packet that is too short leaves the old count in place.
            if (n >= 5) c.taken = get32(p + 1);
            cv_.notify_all();
            return;
        case proto::kPlay: {
            if (n < 5) return;
            // Five bytes of head, then 16-bit samples: a packet of 325 bytes holds 160, or 20 ms.
            // An odd last byte is left out.
            const std::size_t samples = (n - 5) / 2;
            std::size_t at = s.received.size();
            s.received.resize(at + samples);
            std::memcpy(s.received.data() + at, p + 5, samples * 2);
            // Counts what libsndfile reports as written, the figure that stop_recording returns.
            if (s.rec) s.rec_samples += static_cast<long>(sf_write_short(s.rec, s.received.data() + at,
                                                                          static_cast<sf_count_t>(samples)));
            std::array<std::uint8_t, 5> d{static_cast<std::uint8_t>(proto::kDone)};
            // The host's packet number goes back byte for byte, so it can match the notice to its
            // packet.
            std::memcpy(d.data() + 1, p + 1, 4);
            if (s.hold_play)
                c.held.push_back(d);
            else
                (void)::send(c.fd, d.data(), d.size(), MSG_NOSIGNAL);
            return;
        }
    }
}

void AudioEndpoints::play_silence(int slot, int ms) {
    std::lock_guard lk(m_);
    auto& s = must(slot);
    // Eight samples per millisecond: 100 ms adds 800 zeros. The caller keeps ms at zero or above,
    // as the silence command does with its range.
    s.script.insert(s.script.end(), static_cast<std::size_t>(ms) * 8, 0);
}

void AudioEndpoints::play_samples(int slot, const std::vector<std::int16_t>& v) {
    std::lock_guard lk(m_);
    auto& s = must(slot);
    s.script.insert(s.script.end(), v.begin(), v.end());
}

// Decodes, mixes and resamples without the lock, then hands the result to play_samples, which
// takes it. On failure the script is unchanged.
bool AudioEndpoints::play_wav(int slot, const std::string& path, std::string* error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        if (error) *error = sf_strerror(nullptr);
        return false;
    }
    std::vector<float> all(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    // Sized by the frames really read, which can be fewer than the header announced.
    std::vector<float> mono(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int ch = 0; ch < info.channels; ++ch) sum += all[static_cast<std::size_t>(i * info.channels + ch)];
        // The mean of the channels, not the sum, so that a loud stereo file stays within -1 to 1.
        mono[static_cast<std::size_t>(i)] = sum / float(info.channels);
    }
    std::vector<float> out = mono;
    if (info.samplerate != 8000) {
        double ratio = 8000.0 / info.samplerate;
        // The 16 extra samples leave room for rounding: one second at 44100 Hz gives 8000 + 16
        // places, cut below to the number really produced.
        out.resize(static_cast<std::size_t>(double(mono.size()) * ratio) + 16);
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = static_cast<long>(mono.size());
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        d.src_ratio = ratio;
        int r = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1);
        if (r != 0) {
            if (error) *error = src_strerror(r);
            return false;
        }
        out.resize(static_cast<std::size_t>(d.output_frames_gen));
    }
    // The resampling filter can overshoot full scale, so values are clamped before scaling; 1.0
    // becomes 32767 and -1.0 becomes -32767.
    std::vector<std::int16_t> pcm(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f);
    play_samples(slot, pcm);
    return true;
}

// Renders the whole key sequence in blocks of up to 160 samples until the generator has no more,
// then queues it in one piece.
void AudioEndpoints::play_dtmf(int slot, const std::string& digits) {
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_put(tx, digits.c_str(), static_cast<int>(digits.size()));
    std::vector<std::int16_t> out;
    std::int16_t buf[160];
    int n;
    while ((n = dtmf_tx(tx, buf, 160)) > 0) out.insert(out.end(), buf, buf + n);
    dtmf_tx_free(tx);
    play_samples(slot, out);
}

void AudioEndpoints::play_caller_id(int slot, const std::string& datetime, const std::string& number,
                                    const std::string& name) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, ADSI_STANDARD_CLASS);
    std::uint8_t msg[256];
    // A length of -1 starts a new message of this type; each later call takes the length so far
    // and returns the new one.
    int len = adsi_add_field(tx, msg, -1, CLASS_MDMF_CALLERID, nullptr, 0);
    // An empty value leaves its field out of the message. The cid command allows at most 8 + 32 +
    // 64 = 104 bytes of text, well within msg.
    auto field = [&](std::uint8_t type, const std::string& v) {
        if (!v.empty())
            len = adsi_add_field(tx, msg, len, type, reinterpret_cast<const std::uint8_t*>(v.data()), static_cast<int>(v.size()));
    };
    field(MCLASS_DATETIME, datetime);
    field(MCLASS_CALLER_NUMBER, number);
    field(MCLASS_CALLER_NAME, name);
    adsi_tx_put_message(tx, msg, len);
    std::vector<std::int16_t> out;
    std::int16_t buf[160];
    int n;
    while ((n = adsi_tx(tx, buf, 160)) > 0) out.insert(out.end(), buf, buf + n);
    adsi_tx_free(tx);
    play_samples(slot, out);
}

std::size_t AudioEndpoints::script_samples(int slot) {
    std::lock_guard lk(m_);
    return must(slot).script.size();
}

// The script advances even when no host is capturing. With several hosts, each gets the same
// samples under its own packet number.
void AudioEndpoints::send_frames(int slot, int n) {
    std::unique_lock lk(m_);
    for (int f = 0; f < n; ++f) {
        std::uint8_t pkt[5 + 320] = {static_cast<std::uint8_t>(proto::kFrame)};
        // Looked up for each frame, because the lock may have been released while sending; if the
        // slot was removed meanwhile, this throws.
        auto& s = must(slot);
        std::int16_t frame[160] = {};
        for (auto& x : frame) {
            // Decided per sample: with 100 samples left in the script, the other 60 of the frame
            // are busy tone or silence. The cadence stands still while the script plays.
            if (s.script.empty()) {
                x = s.busy.on ? s.busy.next() : 0;
                continue;
            }
            x = s.script.front();
            s.script.pop_front();
        }
        std::memcpy(pkt + 5, frame, 320);
        // A copy, since serve may change conns while the lock is released below; the references
        // keep the connections alive.
        std::vector<std::shared_ptr<Conn>> to;
        for (auto& c : s.conns)
            if (c->capturing) to.push_back(c);
        for (auto& c : to) {
            // This host may have stopped while the loop waited for an earlier one.
            if (!c->capturing) continue;
            // The number counts as used only once the send succeeds, so a failed send leaves no
            // gap and nothing for wait_consumed to wait for.
            put32(pkt + 1, c->sent + 1);
            // Sent under the lock, so a stop answered meanwhile is never followed by a frame;
            // a full socket is waited for with the lock released.
            for (;;) {
                ssize_t r = ::send(c->fd, pkt, sizeof pkt, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (r >= 0) {
                    ++c->sent;
                    break;
                }
                // Any other error gives up this frame for this host; serve drops the connection
                // when it sees it closed.
                if (errno != EAGAIN && errno != EWOULDBLOCK) break;
                lk.unlock();
                pollfd p{c->fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                lk.lock();
                // A stop or a removal may have come in while unlocked. The reference s is not used
                // again in this frame, as it could be stale by now.
                if (!c->capturing || !find(slot)) break;
            }
        }
    }
}

// False on a timeout. Hosts that are not capturing are left out, so with none capturing, or with
// the slot gone, it returns true at once.
bool AudioEndpoints::wait_consumed(int slot, int timeout_ms) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        Slot* s = find(slot);
        if (!s) return true;
        for (auto& c : s->conns)
            if (c->capturing && c->taken != c->sent) return false;
        return true;
    });
}

void AudioEndpoints::tick(int slot, int n) {
    for (int i = 0; i < n; ++i) {
        // Five frames of 20 ms make the 100 ms of one tick. The tick report follows even if the
        // wait runs out.
        send_frames(slot, 5);
        wait_consumed(slot);
        server_.tick(slot, 1);
    }
}

// An unknown slot gives false here rather than an exception.
bool AudioEndpoints::capturing(int slot) {
    std::lock_guard lk(m_);
    Slot* s = find(slot);
    return s && std::any_of(s->conns.begin(), s->conns.end(), [](auto& c) { return c->capturing; });
}

std::vector<std::int16_t> AudioEndpoints::received(int slot) {
    std::lock_guard lk(m_);
    return must(slot).received;
}

std::string AudioEndpoints::received_dtmf(int slot) {
    // Works on a copy, so the decoding runs without the lock and the stored samples stay as they
    // are. Each call decodes from the start, and keys repeat until clear_received.
    auto r = received(slot);
    // 800 zeros are 100 ms of silence, so a key that reaches the very end is still followed by a
    // pause.
    r.resize(r.size() + 800, 0);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, r.data(), static_cast<int>(r.size()));
    // Zeroed, and read with one byte less than its size, so the text stays terminated.
    char keys[512] = {};
    dtmf_rx_get(rx, keys, sizeof keys - 1);
    dtmf_rx_free(rx);
    return keys;
}

void AudioEndpoints::clear_received(int slot) {
    std::lock_guard lk(m_);
    must(slot).received.clear();
}

// Replaces a cadence already running and starts at the beginning of a burst. An on_ms of zero or
// less switches the tone off; an off_ms of zero gives no pause.
void AudioEndpoints::play_busy(int slot, int hz, int on_ms, int off_ms, int amplitude) {
    std::lock_guard lk(m_);
    auto& b = must(slot).busy;
    b.on = on_ms > 0;
    b.step = 2 * M_PI * hz / 8000.0;
    b.on_n = static_cast<std::size_t>(std::max(on_ms, 0)) * 8;
    b.off_n = static_cast<std::size_t>(std::max(off_ms, 0)) * 8;
    b.pos = 0;
    // Keeps the sine within 16 bits when next rounds it.
    b.amplitude = std::clamp(amplitude, 0, 32767);
}

void AudioEndpoints::hold_playback(int slot, bool on) {
    std::lock_guard lk(m_);
    auto& s = must(slot);
    s.hold_play = on;
    if (on) return;
    for (auto& c : s.conns) {
        // Sent under the lock, so no notice for a newer packet can overtake the held ones.
        for (auto& d : c->held) (void)::send(c->fd, d.data(), d.size(), MSG_NOSIGNAL);
        c->held.clear();
    }
}

void AudioEndpoints::stop_busy(int slot) {
    std::lock_guard lk(m_);
    must(slot).busy = Slot::Busy{};
}

bool AudioEndpoints::start_recording(int slot, const std::string& path, std::string* error) {
    std::lock_guard lk(m_);
    auto& s = must(slot);
    // The old file is closed before the new one is opened, so the same path can be recorded again.
    // If opening fails, no recording is under way.
    if (s.rec) sf_close(s.rec);
    s.rec = nullptr;
    s.rec_samples = 0;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    s.rec = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!s.rec) {
        if (error) *error = sf_strerror(nullptr);
        return false;
    }
    return true;
}

long AudioEndpoints::stop_recording(int slot) {
    std::lock_guard lk(m_);
    auto& s = must(slot);
    if (!s.rec) return -1;
    // Closing completes the WAV header; rec becomes null so that handle stops writing and a second
    // stop gives -1.
    sf_close(s.rec);
    s.rec = nullptr;
    return s.rec_samples;
}

bool AudioEndpoints::muted(int slot, bool playback) {
    std::lock_guard lk(m_);
    auto& s = must(slot);
    return playback ? s.play_muted : s.mic_muted;
}

// A known command with bad arguments still returns true, with an error reply; false is kept for
// words that belong to no audio command, and reply is then untouched.
bool audio_command(AudioEndpoints& audio, int slot, const std::string& line, std::string& reply) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    // Takes the next word as a number. Base 0 also accepts hex, so 0x10 is 16, and a leading zero
    // means octal, so 010 is 8. A missing word, trailing characters or a value out of range fail.
    auto number = [&](long lo, long hi, long& v) {
        std::string a;
        in >> a;
        char* end = nullptr;
        v = std::strtol(a.c_str(), &end, 0);
        return !a.empty() && *end == '\0' && v >= lo && v <= hi;
    };
    long v = 0;
    try {
        if (cmd == "audio") {
            audio.add(slot);
            reply = "ok audio " + std::to_string(slot);
        } else if (cmd == "silence") {
            if (!number(0, 3600000, v)) return reply = "error bad command: " + line, true;
            audio.play_silence(slot, static_cast<int>(v));
            reply = "ok silence " + std::to_string(v);
        } else if (cmd == "wav") {
            std::string path, err;
            // Takes the rest of the line, so a path may contain blanks.
            std::getline(in >> std::ws, path);
            if (path.empty() || !audio.play_wav(slot, path, &err)) return reply = "error wav " + err, true;
            reply = "ok wav";
        } else if (cmd == "dtmf") {
            std::string digits;
            in >> digits;
            if (digits.empty() || digits.size() > 256) return reply = "error bad command: " + line, true;
            audio.play_dtmf(slot, digits);
            reply = "ok dtmf " + digits;
        } else if (cmd == "cid") {
            std::string dt, num, name;
            in >> dt >> num;
            // The name is the rest of the line and may be missing; it then stays empty and its
            // field is not sent.
            std::getline(in >> std::ws, name);
            if (dt.size() != 8 || num.empty() || num.size() > 32 || name.size() > 64)
                return reply = "error bad command: " + line, true;
            audio.play_caller_id(slot, dt, num, name);
            reply = "ok cid " + num;
        } else if (cmd == "frames") {
            if (!number(0, 100000, v)) return reply = "error bad command: " + line, true;
            audio.send_frames(slot, static_cast<int>(v));
            reply = "ok frames " + std::to_string(v);
        } else if (cmd == "atick") {
            if (!number(0, 100000, v)) return reply = "error bad command: " + line, true;
            audio.tick(slot, static_cast<int>(v));
            reply = "ok atick " + std::to_string(v);
        } else if (cmd == "heard") {
            reply = "ok heard " + audio.received_dtmf(slot);
        } else if (cmd == "busy") {
            std::vector<std::string> args;
            for (std::string a; in >> a;) args.push_back(a);
            if (args.size() == 1 && args[0] == "off") {
                audio.stop_busy(slot);
                return reply = "ok busy off", true;
            }
            // Like number, for words already split. They are never empty, as the stream gives
            // none.
            auto arg = [&](std::size_t i, long lo, long hi, long& out) {
                char* end = nullptr;
                out = std::strtol(args[i].c_str(), &end, 0);
                return *end == '\0' && out >= lo && out <= hi;
            };
            // With three arguments amp keeps this default, as the fourth is not read.
            long hz = 0, on = 0, off = 0, amp = AudioEndpoints::kBusyAmplitude;
            // 3999 Hz stays below half the sample rate of 8000. The on time starts at 1 because
            // play_busy takes 0 as off.
            if (args.size() < 3 || args.size() > 4 || !arg(0, 1, 3999, hz) || !arg(1, 1, 60000, on) ||
                !arg(2, 0, 60000, off) || (args.size() == 4 && !arg(3, 0, 32767, amp)))
                return reply = "error bad command: " + line, true;
            audio.play_busy(slot, static_cast<int>(hz), static_cast<int>(on), static_cast<int>(off),
                            static_cast<int>(amp));
            reply = "ok busy " + std::to_string(hz) + " " + std::to_string(on) + " " + std::to_string(off);
        } else if (cmd == "record") {
            std::string path, err;
            std::getline(in >> std::ws, path);
            if (path.empty()) return reply = "error bad command: " + line, true;
            // The word stop is reserved; a file of that name needs a path such as ./stop.
            if (path == "stop") {
                long n = audio.stop_recording(slot);
                if (n < 0) return reply = "error no recording", true;
                return reply = "ok record stop " + std::to_string(n), true;
            }
            if (!audio.start_recording(slot, path, &err)) return reply = "error record " + err, true;
            reply = "ok record";
        } else {
            return false;
        }
    } catch (const std::exception& e) {
        // Catches what the endpoints throw, such as an unknown slot or one already served, so that
        // the command line goes on with an error reply.
        reply = std::string("error ") + e.what();
    }
    return true;
}

}  // namespace linebox_sim
