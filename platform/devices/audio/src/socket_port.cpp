/*
 * Reaches simulated audio boxes over Unix packet sockets, one socket per box in a folder. The port
 * finds endpoints by connecting to each socket and reading the name in its hello packet, and opens
 * a fresh connection for each stream or mute request. A capture stream asks the box to start, then
 * its thread passes frames to the callback and acknowledges them. A playback stream numbers its
 * writes and its thread matches the box's done packets to the caller's tags. Packets begin with a
 * kind byte, and waits for an answer are bounded.
 */
#include "qv/audio/socket_port.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "qv/audio/socket_protocol.hpp"
#include "qv/fdio.hpp"

namespace qv::audio {
namespace proto = qv::audio::socket_proto;
namespace {

// Real-time limits: a dead or stalled simulator must not hang the library.
constexpr int kHelloMs = 1000;
// Bounds each single wait for a packet, not a whole exchange.
constexpr int kAnswerMs = 2000;

// Lowest byte first, so 0x01020304 is stored as 04 03 02 01; get32 reads the same order back on
// any host.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// One packet within the limit; -1 on timeout or a closed connection.
ssize_t recv_packet(int fd, std::uint8_t* buf, std::size_t cap, int ms) {
    // An interrupted poll also ends as -1, so callers that must tell a quiet box from a closed one
    // poll again themselves.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT);
    return n > 0 ? n : -1;
}

// The name starts at the third byte and has no terminator; a hello of exactly two bytes gives an
// empty name.
bool read_hello(int fd, std::string& name) {
    std::uint8_t buf[proto::kMaxPacket];
    ssize_t n = recv_packet(fd, buf, sizeof buf, kHelloMs);
    if (n < 2 || buf[0] != static_cast<std::uint8_t>(proto::kHello)) return false;
    name.assign(reinterpret_cast<const char*>(buf + 2), static_cast<std::size_t>(n - 2));
    return true;
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
// process.
bool send_packet(int fd, const std::uint8_t* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL) == ssize_t(n); }

// A connection that owns its socket.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

class SocketCapture : public CaptureStream {
public:
    SocketCapture(int fd, PacketFn fn) : fd_(fd), fn_(std::move(fn)) {}
    ~SocketCapture() override { stop(); }
    bool start() override {
        stop();
        std::uint8_t c = proto::kStart;
        if (!send_packet(fd_.fd, &c, 1)) return false;
        // Capture runs once the box has answered: frames it sends from then on reach us.
        std::uint8_t buf[proto::kMaxPacket];
        // Skips everything but the start answer, including frames or a stop answer left over from
        // an earlier run. The time limit begins again with each skipped packet.
        for (;;) {
            ssize_t n = recv_packet(fd_.fd, buf, sizeof buf, kAnswerMs);
            if (n < 0) return false;
            if (n >= 3 && buf[0] == static_cast<std::uint8_t>(proto::kAnswer) && buf[1] == static_cast<std::uint8_t>(proto::kStart))
                break;
        }
        stop_acked_ = false;
        // Set before the thread exists, or loop() could take its first quiet spell for a stop.
        run_ = true;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void stop() override {
        if (!thread_.joinable()) return;
        // Cleared before the stop request goes out, so frames that arrive from here on are no
        // longer given to the callback.
        run_ = false;
        std::uint8_t s = proto::kStop;
        if (!send_packet(fd_.fd, &s, 1)) stop_acked_ = true;
        // Called from the callback, the thread cannot join itself; it stays joinable and a later
        // stop from outside joins it.
        if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void loop() {
        std::uint8_t buf[proto::kMaxPacket];
        for (;;) {
            // While running, wait as long as it takes; once stopping, only for the answer.
            ssize_t n = recv_packet(fd_.fd, buf, sizeof buf, run_ ? 100 : kAnswerMs);
            if (n < 0) {
                if (!run_ || stop_acked_) return;
                // -1 means either silence or a closed connection. This poll with no wait tells
                // them apart, so silence goes on and a hang-up ends the thread.
                pollfd p{fd_.fd, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return;  // the box went away
                continue;
            }
            // Five header bytes come before the audio, so a packet of 5 bytes is a frame with an
            // empty payload.
            if (buf[0] == static_cast<std::uint8_t>(proto::kFrame) && n >= 5) {
                if (run_) fn_(buf + 5, static_cast<std::size_t>(n - 5), false);
                std::uint8_t r[5] = {static_cast<std::uint8_t>(proto::kTaken)};
                // Acknowledges with a running count of frames, sent after the callback returns.
                // Frames dropped while stopping are counted and acknowledged too, and the count
                // goes on across restarts.
                put32(r + 1, ++taken_);
                send_packet(fd_.fd, r, sizeof r);
            } else if (buf[0] == static_cast<std::uint8_t>(proto::kAnswer) && n >= 2 &&
                       buf[1] == static_cast<std::uint8_t>(proto::kStop)) {
                return;
            }
        }
    }
    Fd fd_;
    PacketFn fn_;
    std::thread thread_;
    std::atomic<bool> run_{false};
    std::atomic<bool> stop_acked_{false};
    // Touched only by the loop thread, so it needs no lock.
    std::uint32_t taken_ = 0;
};

class SocketPlayback : public PlaybackStream {
public:
    SocketPlayback(int fd, DoneFn fn) : fd_(fd), fn_(std::move(fn)) {
        // Started in the body, when all members, including those declared after fd_, are
        // constructed.
        thread_ = std::thread([this] { loop(); });
    }
    ~SocketPlayback() override {
        // The shutdown wakes a poll in progress, and the descriptor is closed only after the join,
        // when fd_ is destroyed. The thread therefore cannot read from a number that has been
        // reused.
        quit_ = true;
        ::shutdown(fd_.fd, SHUT_RDWR);
        thread_.join();
    }
    bool write(const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag) override {
        std::uint8_t pkt[proto::kMaxPacket];
        // The header takes 5 bytes, one for the kind and four for the sequence number, so the
        // audio may fill kMaxPacket less 5.
        if (bytes > sizeof pkt - 5) return false;
        std::uint32_t seq;
        {
            std::lock_guard lk(m_);
            seq = ++seq_;
            // Stored before sending, because the done answer can arrive before send returns and
            // would otherwise find no tag.
            tags_[seq] = tag;
        }
        pkt[0] = proto::kPlay;
        put32(pkt + 1, seq);
        std::memcpy(pkt + 5, data, bytes);
        if (!send_packet(fd_.fd, pkt, bytes + 5)) {
            std::lock_guard lk(m_);
            // The box never got this packet, so no done answer will come to remove the tag.
            tags_.erase(seq);
            return false;
        }
        return true;
    }
    // From another thread, returns only when a running done callback has ended. Called inside that
    // callback it skips the wait, which would never finish. seq_ is not set back, so a late answer
    // to a cleared write does not match a newer one.
    void reset() override {
        std::unique_lock lk(m_);
        tags_.clear();  // their done answers are dropped when they come
        if (std::this_thread::get_id() != thread_.get_id()) cv_.wait(lk, [&] { return !busy_; });
    }

private:
    void loop() {
        std::uint8_t buf[64];
        while (!quit_) {
            ssize_t n = recv_packet(fd_.fd, buf, sizeof buf, 100);
            if (n < 0) {
                pollfd p{fd_.fd, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return;
                continue;
            }
            // The answer carries the kind byte and the 4-byte sequence number of the write.
            if (buf[0] != static_cast<std::uint8_t>(proto::kDone) || n < 5) continue;
            std::uintptr_t tag;
            {
                std::lock_guard lk(m_);
                auto it = tags_.find(get32(buf + 1));
                if (it == tags_.end()) continue;
                tag = it->second;
                tags_.erase(it);
                // Set under the lock that removed the tag, so a reset either clears the tag first
                // or sees busy_ and waits.
                busy_ = true;
            }
            // Runs unlocked, so the callback may call write or reset on this stream.
            fn_(tag);
            std::lock_guard lk(m_);
            busy_ = false;
            cv_.notify_all();
        }
    }
    Fd fd_;
    DoneFn fn_;
    std::mutex m_;
    std::condition_variable cv_;
    // Writes sent but not yet answered, sequence number to the caller's tag; guarded by m_.
    std::map<std::uint32_t, std::uintptr_t> tags_;
    std::uint32_t seq_ = 0;
    bool busy_ = false;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

class SocketPort : public Port {
public:
    explicit SocketPort(std::string folder) : folder_(std::move(folder)) {}

    // Lists the boxes that answer with a hello, whichever direction is asked for; d is only copied
    // into the result. Each call connects anew, and a box that accepts but stays silent costs up
    // to kHelloMs. A folder that cannot be opened gives an empty list.
    std::vector<Endpoint> endpoints(Direction d) override {
        std::vector<std::pair<int, std::string>> socks;
        if (DIR* dir = ::opendir(folder_.c_str())) {
            const std::string pre = proto::kSocketPrefix, suf = proto::kSocketSuffix;
            while (dirent* e = ::readdir(dir)) {
                std::string n = e->d_name;
                if (n.size() <= pre.size() + suf.size() || n.compare(0, pre.size(), pre) != 0 ||
                    n.compare(n.size() - suf.size(), suf.size(), suf) != 0)
                    continue;
                std::string num = n.substr(pre.size(), n.size() - pre.size() - suf.size());
                // At most six digits, which keeps std::stoi within the range of int.
                if (num.empty() || !std::all_of(num.begin(), num.end(), ::isdigit) || num.size() > 6) continue;
                socks.emplace_back(std::stoi(num), folder_ + "/" + n);
            }
            ::closedir(dir);
        }
        // Orders by slot as a number, so 2 comes before 10. This also keeps the numbering of equal
        // names below independent of the folder's order.
        std::sort(socks.begin(), socks.end());
        std::vector<Endpoint> out;
        std::map<std::string, int> seen;
        for (auto& [slot, path] : socks) {
            // Opened just for the hello; it closes at the end of each round.
            Fd fd(qv::connect_unix(path, SOCK_SEQPACKET));
            std::string name;
            if (fd.fd < 0 || !read_hello(fd.fd, name)) continue;
            // Repeated names get a number in front: two boxes called Line become "Line" and "2-
            // Line". These are the names open_named compares with.
            int k = ++seen[name];
            out.push_back({k == 1 ? name : std::to_string(k) + "- " + name, d, path});
        }
        return out;
    }

    // Byte 1 of the request is 1 for playback and 0 for capture; the state comes back in byte 3 of
    // the answer. On failure muted is left unchanged.
    bool get_mute(const std::string& name, Direction d, bool& muted) override {
        std::uint8_t req[2] = {static_cast<std::uint8_t>(proto::kGetMute), std::uint8_t(d == Direction::playback)};
        std::uint8_t ans[4];
        if (!ask(name, d, req, 2, ans)) return false;
        muted = ans[3] != 0;
        return true;
    }

    bool set_mute(const std::string& name, Direction d, bool mute) override {
        std::uint8_t req[3] = {static_cast<std::uint8_t>(proto::kSetMute), std::uint8_t(d == Direction::playback),
                               std::uint8_t(mute)};
        std::uint8_t ans[4];
        return ask(name, d, req, 3, ans);
    }

    std::unique_ptr<CaptureStream> open_capture(const std::string& name, PacketFn on_packet) override {
        int fd = open_named(name, Direction::capture);
        return fd < 0 ? nullptr : std::make_unique<SocketCapture>(fd, std::move(on_packet));
    }

    std::unique_ptr<PlaybackStream> open_playback(const std::string& name, DoneFn on_done) override {
        int fd = open_named(name, Direction::playback);
        return fd < 0 ? nullptr : std::make_unique<SocketPlayback>(fd, std::move(on_done));
    }

    // Holds the latest failure; a later success does not clear it.
    std::string last_error() override {
        std::lock_guard lk(m_);
        return error_;
    }

private:
    void fail(const std::string& e) {
        std::lock_guard lk(m_);
        error_ = e;
    }

    // A fresh connection to the endpoint of that name, its hello read.
    int open_named(const std::string& name, Direction d) {
        for (auto& e : endpoints(d))
            if (e.name == name) {
                // The id is the socket's path. The connection used for listing is already closed,
                // so the box can be gone by now and both steps are checked again. The caller owns
                // the returned descriptor.
                int fd = qv::connect_unix(e.id, SOCK_SEQPACKET);
                std::string hello;
                if (fd >= 0 && read_hello(fd, hello)) return fd;
                if (fd >= 0) ::close(fd);
                fail("cannot connect to " + e.id);
                return -1;
            }
        fail("no endpoint named \"" + name + "\"");
        return -1;
    }

    // One request on its own connection, which closes on return. The first packet received has to
    // be the answer: it repeats the request kind in byte 1 and has zero in byte 2, and anything
    // else counts as failure.
    bool ask(const std::string& name, Direction d, const std::uint8_t* req, std::size_t n, std::uint8_t ans[4]) {
        Fd fd(open_named(name, d));
        if (fd.fd < 0 || !send_packet(fd.fd, req, n)) return false;
        std::uint8_t buf[16];
        ssize_t got = recv_packet(fd.fd, buf, sizeof buf, kAnswerMs);
        if (got < 3 || buf[0] != static_cast<std::uint8_t>(proto::kAnswer) || buf[1] != req[0] || buf[2] != 0) {
            fail("no answer from " + name);
            return false;
        }
        // An answer may have only three bytes; zeroing first keeps the fourth defined.
        std::memset(ans, 0, 4);
        std::memcpy(ans, buf, std::min<std::size_t>(4, static_cast<std::size_t>(got)));
        return true;
    }

    std::string folder_;
    std::mutex m_;
    std::string error_;
};

}  // namespace

std::unique_ptr<Port> make_socket_port(const std::string& folder) { return std::make_unique<SocketPort>(folder); }

}  // namespace qv::audio
