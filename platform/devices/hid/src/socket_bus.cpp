// The socket back end: a simulated box in another process, one SOCK_SEQPACKET connection
// per open interface (protocol in qv/hid/socket_protocol.hpp). Writes wait for the box's
// acknowledgement; one caller at a time receives from the socket and hands packets to the
// others (acknowledgements to writers, reports to readers).
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "hid_util.hpp"
#include "qv/hid/socket_protocol.hpp"
#include "qv/hid.hpp"

namespace qv::hid {
namespace proto = qv::hid::socket_proto;
namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int connect_to(const std::string& path, int* err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        *err = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    *err = 0;
    return fd;
}

// The hello packet, within a real-time limit (a listing must not hang on a dead box).
bool read_hello(int fd, int real_ms, uint16_t* vid, uint16_t* pid, std::vector<Usage>* usages) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, real_ms) <= 0) return false;
    uint8_t buf[proto::kMaxPacket];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 7 || buf[0] != static_cast<uint8_t>(proto::kHello)) return false;
    *vid = static_cast<uint16_t>(buf[2] | buf[3] << 8);
    *pid = static_cast<uint16_t>(buf[4] | buf[5] << 8);
    size_t count = buf[6];
    if (7 + count * 4 > static_cast<size_t>(n)) return false;
    usages->clear();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* u = buf + 7 + 4 * i;
        usages->push_back({static_cast<uint16_t>(u[0] | u[1] << 8), static_cast<uint16_t>(u[2] | u[3] << 8)});
    }
    return true;
}

class SocketConnection final : public IHidConnection {
public:
    explicit SocketConnection(int fd) : fd_(fd), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~SocketConnection() override {
        close();
        ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
    }

    IoResult write(const uint8_t* report, size_t len, int timeout_ms) override {
        Deadline dl(timeout_ms);
        std::unique_lock<std::mutex> lk(m_);
        if (closed_ || gone_) return {IoStatus::Disconnected, ENODEV, 0};
        if (writes_aborted_) return {IoStatus::Interrupted, EINTR, 0};
        uint8_t pkt[proto::kMaxPacket];
        len = std::min(len, sizeof pkt - 5);
        const uint32_t seq = ++sent_;
        pkt[0] = static_cast<uint8_t>(proto::kOutput);
        put32(pkt + 1, seq);
        std::memcpy(pkt + 5, report, len);
        if (::send(fd_, pkt, len + 5, MSG_NOSIGNAL) < 0) {
            int e = errno;
            gone_ = true;
            return {IoStatus::Disconnected, e, 0};
        }
        for (;;) {
            if (acked_ >= seq) return {IoStatus::Ok, 0, len};
            if (closed_ || gone_) return {IoStatus::Disconnected, ENODEV, 0};
            if (writes_aborted_) return {IoStatus::Interrupted, EINTR, 0};
            if (dl.expired()) return {IoStatus::Timeout, ETIMEDOUT, 0};
            int slice = dl.real_ms_left();
            if (slice < 0 || slice > 50) slice = 50;
            if (!receiving_) {
                receiving_ = true;
                lk.unlock();
                pump(slice, false, -1);
                lk.lock();
                receiving_ = false;
                cv_.notify_all();
            } else {
                cv_.wait_for(lk, std::chrono::milliseconds(slice));
            }
        }
    }

    IoResult read(uint8_t* buf, size_t cap, int timeout_ms, int extra_fd) override {
        Deadline dl(timeout_ms);
        std::unique_lock<std::mutex> lk(m_);
        bool announced = false;
        for (;;) {
            if (closed_) return {IoStatus::Disconnected, ENODEV, 0};
            if (interrupted_.exchange(false)) return {IoStatus::Interrupted, EINTR, 0};
            if (!inbox_.empty()) {
                auto pkt = std::move(inbox_.front());
                inbox_.pop_front();
                ++taken_;
                size_t n = std::min(cap, pkt.size());
                std::memcpy(buf, pkt.data(), n);
                return {IoStatus::Ok, 0, n};
            }
            if (gone_) return {IoStatus::Disconnected, ENODEV, 0};
            if (dl.expired()) return {IoStatus::Timeout, ETIMEDOUT, 0};
            if (!announced) {
                announced = true;
                uint8_t w[5] = {static_cast<uint8_t>(proto::kWaiting)};
                put32(w + 1, taken_);
                (void)::send(fd_, w, sizeof w, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            int left = dl.real_ms_left();
            if (!receiving_) {
                receiving_ = true;
                lk.unlock();
                bool extra = pump(left, true, extra_fd) == Pumped::Extra;
                lk.lock();
                receiving_ = false;
                cv_.notify_all();
                if (extra) return {IoStatus::Extra, 0, 0};
            } else {
                if (extra_fd >= 0) {
                    pollfd p{extra_fd, POLLIN, 0};
                    if (::poll(&p, 1, 0) > 0) return {IoStatus::Extra, 0, 0};
                }
                cv_.wait_for(lk, std::chrono::milliseconds(left < 0 || left > 10 ? 10 : left));
            }
        }
    }

    void interrupt() override {
        interrupted_ = true;
        poke();
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }

    void abort_writes() override {
        writes_aborted_ = true;
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }

    void close() override {
        if (closed_.exchange(true)) return;
        ::shutdown(fd_, SHUT_RDWR);
        poke();
        std::lock_guard<std::mutex> g(m_);
        cv_.notify_all();
    }

private:
    enum class Pumped { Packet, Idle, Wake, Extra };

    void poke() {
        uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    // Receives at most one packet and files it; called without the lock by the one receiver.
    Pumped pump(int real_ms, bool watch_wake, int extra_fd) {
        pollfd p[3] = {{fd_, POLLIN, 0}, {watch_wake ? wake_ : -1, POLLIN, 0}, {extra_fd, POLLIN, 0}};
        int r = ::poll(p, 3, real_ms);
        if (r <= 0) return Pumped::Idle;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wake_, &v, sizeof v);
            return Pumped::Wake;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[proto::kMaxPacket];
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            std::lock_guard<std::mutex> g(m_);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                gone_ = true;  // the box was unplugged (or the simulator ended)
            } else if (n > 0) {
                if (buf[0] == static_cast<uint8_t>(proto::kInput))
                    inbox_.emplace_back(buf + 1, buf + n);
                else if (buf[0] == static_cast<uint8_t>(proto::kAck) && n >= 5)
                    acked_ = std::max(acked_, get32(buf + 1));
            }
            return Pumped::Packet;
        }
        if (extra_fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) return Pumped::Extra;
        return Pumped::Idle;
    }

    int fd_;
    int wake_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> inbox_;
    uint32_t sent_ = 0, acked_ = 0;
    uint32_t taken_ = 0;
    bool receiving_ = false;
    bool gone_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> writes_aborted_{false};
};

}  // namespace

SocketBus::SocketBus(std::string folder) : folder_(std::move(folder)) {}

std::vector<HidInterfaceInfo> SocketBus::list() {
    std::vector<HidInterfaceInfo> out;
    DIR* d = opendir(folder_.c_str());
    if (!d) return out;
    const size_t plen = std::strlen(proto::kSocketPrefix), slen = std::strlen(proto::kSocketSuffix);
    std::vector<std::pair<int, std::string>> found;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() <= plen + slen || n.compare(0, plen, proto::kSocketPrefix) != 0 ||
            n.compare(n.size() - slen, slen, proto::kSocketSuffix) != 0)
            continue;
        std::string num = n.substr(plen, n.size() - plen - slen);
        if (num.empty() || num.size() > 6 || !std::all_of(num.begin(), num.end(), ::isdigit)) continue;
        found.emplace_back(std::stoi(num), folder_ + "/" + n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    for (auto& [index, path] : found) {
        int err = 0;
        int fd = connect_to(path, &err);
        if (fd < 0) continue;  // a socket left by an unplugged box
        HidInterfaceInfo info;
        info.index = index;
        info.path = path;
        bool ok = read_hello(fd, 500, &info.vendor_id, &info.product_id, &info.top_usages);
        ::close(fd);
        if (ok) out.push_back(std::move(info));
    }
    return out;
}

std::unique_ptr<IHidConnection> SocketBus::open(const std::string& path, int* sys_error) {
    int err = 0;
    int fd = connect_to(path, &err);
    if (fd < 0) {
        if (sys_error) *sys_error = err;
        return nullptr;
    }
    uint16_t vid, pid;
    std::vector<Usage> usages;
    if (!read_hello(fd, 1000, &vid, &pid, &usages)) {
        ::close(fd);
        if (sys_error) *sys_error = EPROTO;
        return nullptr;
    }
    if (sys_error) *sys_error = 0;
    return std::make_unique<SocketConnection>(fd);
}

}  // namespace qv::hid
