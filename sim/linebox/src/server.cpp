/*
 * Runs one thread that polls a wake descriptor, the slots' listening sockets and their
 * connections, greets new hosts and handles their packets. Public methods run on the caller's
 * thread and change the same slot list under m_, then wake the poll when sockets were added or
 * removed. An output report goes from the socket into the slot's SimLineBox, and its answers go
 * back to the slot's connections; reports from send() take the same way out. Per-connection
 * counters let wait_consumed() tell when the host has caught up, with cv_ announcing changes. The
 * optional ticker is a second thread with its own mutex, and it sends through line() like any
 * other caller.
 */
#include "linebox_sim/server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "qv/hid/socket_protocol.hpp"

namespace linebox_sim {
namespace proto = qv::hid::socket_proto;

// The host has caught up when host_waiting is set and host_taken equals inputs_sent. Both count
// from the start of the connection, so a reconnected host starts again at zero.
struct SimServer::Conn {
    int fd = -1;
    bool active = false;      // sent anything: not a listing probe
    uint32_t inputs_sent = 0;
    uint32_t host_taken = 0;  // from the last "reader waiting" packet
    bool host_waiting = false;
};

// Stays in slots_ until the server is destroyed, even while unplugged; listen_fd is -1 then. The
// unique_ptr keeps its address fixed when slots_ grows. box is set for plain interfaces too.
struct SimServer::Slot {
    int index = -1;
    bool is_box = false;
    std::unique_ptr<SimLineBox> box;
    uint16_t vid = 0, pid = 0;
    std::vector<Usage> usages;
    bool plugged = false;
    int listen_fd = -1;
    std::string path;
    std::vector<Conn> conns;
};

SimServer::SimServer(std::string folder) : folder_(std::move(folder)) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started in the body, after wake_fd_ is set, because serve() puts that descriptor into its
    // first poll set.
    thread_ = std::thread([this] { serve(); });
}

SimServer::~SimServer() {
    // Both threads are joined before any socket is closed, since the ticker sends through the
    // slots and serve() polls them.
    stop_ticker();
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(m_);
    for (auto& s : slots_) {
        drop_slot_connections(*s);
        if (s->listen_fd >= 0) {
            ::close(s->listen_fd);
            ::unlink(s->path.c_str());
        }
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Adds 1 to the eventfd counter. Several wakes before serve() reads it merge into one, which is
// enough because each round rebuilds the whole poll set.
void SimServer::wake() {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

// The caller must hold m_. Searches by index because a slot's number is not its position: slot 5
// added first sits at position 0.
SimServer::Slot* SimServer::find(int slot) const {
    for (auto& s : slots_)
        if (s->index == slot) return s.get();
    return nullptr;
}

// With slots 0, 1 and 3 present this gives 2. An unplugged slot still holds its number. The caller
// must hold m_.
int SimServer::free_slot() const {
    int i = 0;
    while (find(i)) ++i;
    return i;
}

// Removes a leftover socket file first, because bind fails on an existing path. The slot is marked
// plugged only after listen succeeds, so a throw leaves it unplugged. The folder must already
// exist.
void SimServer::listen_slot(Slot& s) {
    s.path = folder_ + "/" + proto::kSocketPrefix + std::to_string(s.index) + proto::kSocketSuffix;
    ::unlink(s.path.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, hence >= rather than >.
    if (s.path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + s.path);
    std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries, so each recv in serve() yields one whole protocol
    // packet.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot serve " + s.path);
    }
    s.listen_fd = fd;
    s.plugged = true;
}

void SimServer::drop_slot_connections(Slot& s) {
    for (auto& c : s.conns) ::close(c.fd);
    s.conns.clear();
}

// m_ is held from choosing the number to storing the slot, so two callers cannot get the same one.
// The slot joins slots_ only after listen_slot() succeeds; a throw leaves the list as it was.
int SimServer::add_box(BoxConfig cfg, int slot) {
    std::lock_guard<std::mutex> g(m_);
    auto s = std::make_unique<Slot>();
    s->index = slot < 0 ? free_slot() : slot;
    if (find(s->index)) throw std::runtime_error("slot in use");
    s->is_box = true;
    s->vid = cfg.vendor_id;
    s->pid = cfg.product_id;
    s->usages = cfg.usages;
    s->box = std::make_unique<SimLineBox>(std::move(cfg));
    listen_slot(*s);
    int idx = s->index;
    slots_.push_back(std::move(s));
    wake();
    return idx;
}

// is_box stays false, which makes serve() discard the answers, while the reports are still logged
// and readable through box(slot).outputs().
int SimServer::add_interface(uint16_t vendor_id, uint16_t product_id, std::vector<Usage> usages, int slot) {
    std::lock_guard<std::mutex> g(m_);
    auto s = std::make_unique<Slot>();
    s->index = slot < 0 ? free_slot() : slot;
    if (find(s->index)) throw std::runtime_error("slot in use");
    s->vid = vendor_id;
    s->pid = product_id;
    s->usages = std::move(usages);
    // Plain interfaces answer nothing, but they still take reports like any device.
    s->box = std::make_unique<SimLineBox>(BoxConfig{0, vendor_id, product_id, s->usages});
    listen_slot(*s);
    int idx = s->index;
    slots_.push_back(std::move(s));
    wake();
    return idx;
}

// Throws for an unknown slot, where send() and plug() just return. The reference outlives an
// unplug, and SimLineBox does its own locking once m_ is released.
SimLineBox& SimServer::box(int slot) {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(slot);
    if (!s) throw std::out_of_range("no such slot");
    return *s->box;
}

bool SimServer::has_slot(int slot) const {
    std::lock_guard<std::mutex> g(m_);
    return find(slot) != nullptr;
}

// Keeps the slot and its box, so thresholds, EEPROM and log survive until the next plug().
void SimServer::unplug(int slot) {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(slot);
    if (!s || !s->plugged) return;
    drop_slot_connections(*s);
    ::close(s->listen_fd);
    s->listen_fd = -1;
    ::unlink(s->path.c_str());
    s->plugged = false;
    wake();
    // With no connections left, a pending wait_consumed() is satisfied.
    cv_.notify_all();
}

void SimServer::plug(int slot) {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(slot);
    if (!s || s->plugged) return;
    listen_slot(*s);
    wake();
}

bool SimServer::plugged(int slot) const {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(slot);
    return s && s->plugged;
}

int SimServer::connections(int slot) const {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(slot);
    if (!s) return 0;
    // A host that connected and only read the greeting is not counted; its first packet makes it
    // active.
    return static_cast<int>(std::count_if(s->conns.begin(), s->conns.end(), [](const Conn& c) { return c.active; }));
}

void SimServer::send(int slot, const Report& r) {
    std::lock_guard<std::mutex> g(m_);
    Slot* s = find(slot);
    if (!s || !s->plugged) return;
    uint8_t pkt[1 + sizeof(Report)];
    pkt[0] = static_cast<uint8_t>(proto::kInput);
    std::memcpy(pkt + 1, r.data(), r.size());
    for (auto& c : s->conns) {
        // A failed send is not counted, so wait_consumed() does not wait for a report that never
        // left. An earlier "waiting" packet predates this report, so the flag is cleared until the
        // host sends a new one.
        if (::send(c.fd, pkt, sizeof pkt, MSG_NOSIGNAL) > 0) {
            ++c.inputs_sent;
            c.host_waiting = false;
        }
    }
}

// Sends the ticks back to back, so simulated time passes without real delay.
void SimServer::tick(int slot, int n) {
    for (int i = 0; i < n; ++i) line(slot, kLineTick);
}

// Durations are cut to whole ticks: 250 ms gives 2. Two bursts of 2000 ms on and 4000 ms off send
// 2 x (1 + 20 + 1 + 40) = 124 reports.
void SimServer::ring(int slot, int bursts, int on_ms, int off_ms) {
    for (int b = 0; b < bursts; ++b) {
        line(slot, kLineRinging);
        tick(slot, on_ms / 100);
        line(slot, kLineReset);
        tick(slot, off_ms / 100);
    }
}

void SimServer::start_ticker(int slot, int period_ms) {
    stop_ticker();
    std::lock_guard<std::mutex> g(ticker_m_);
    // stop_ticker() leaves the flag true, which would end the new thread at once.
    ticker_stop_ = false;
    ticker_ = std::thread([this, slot, period_ms] {
        std::unique_lock<std::mutex> lk(ticker_m_);
        // wait_for returns false when the period runs out, which means a tick is due, and true
        // once a stop is requested.
        while (!ticker_cv_.wait_for(lk, std::chrono::milliseconds(period_ms), [&] { return ticker_stop_; })) {
            // Released while sending, so stop_ticker() can set its flag even if line() is waiting
            // for m_.
            lk.unlock();
            line(slot, kLineTick);
            lk.lock();
        }
    });
}

// The lock ends before the join, because the ticker thread must retake ticker_m_ to see the flag;
// joining under it would deadlock.
void SimServer::stop_ticker() {
    {
        std::lock_guard<std::mutex> g(ticker_m_);
        ticker_stop_ = true;
    }
    ticker_cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

// Waiting releases m_, so serve() can go on handling the host's packets. An unknown slot or one
// without active connections counts as consumed; false means the time ran out.
bool SimServer::wait_consumed(int slot, int timeout_ms) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        Slot* s = find(slot);
        if (!s) return true;
        for (auto& c : s->conns)
            if (c.active && !(c.host_waiting && c.host_taken == c.inputs_sent)) return false;
        return true;
    });
}

void SimServer::serve() {
    while (!stop_) {
        std::vector<pollfd> fds;
        std::vector<std::pair<int, int>> who;  // (slot index, conn fd or -1 for listener)
        {
            std::lock_guard<std::mutex> g(m_);
            fds.push_back({wake_fd_, POLLIN, 0});
            who.push_back({-1, -1});
            for (auto& s : slots_) {
                if (s->listen_fd >= 0) {
                    fds.push_back({s->listen_fd, POLLIN, 0});
                    who.push_back({s->index, -1});
                }
                for (auto& c : s->conns) {
                    fds.push_back({c.fd, POLLIN, 0});
                    who.push_back({s->index, c.fd});
                }
            }
        }
        // Polls without m_ so that other threads can work meanwhile. The timeout also bounds how
        // long a change can go unnoticed.
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wake_fd_, &v, sizeof v);
        }
        // Slots may have changed during the poll, so each entry is looked up again by index and
        // descriptor instead of through kept pointers.
        std::lock_guard<std::mutex> g(m_);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Slot* s = find(who[i].first);
            if (!s) continue;
            if (who[i].second < 0) {
                if (s->listen_fd != fds[i].fd) continue;  // unplugged since
                int fd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) continue;
                // Seven fixed bytes, then four per usage, low byte first: vendor 0x04D9 goes out
                // as D9 04, and one usage makes 11 bytes.
                std::vector<uint8_t> hello{static_cast<uint8_t>(proto::kHello), proto::kVersion,
                                           static_cast<uint8_t>(s->vid), static_cast<uint8_t>(s->vid >> 8),
                                           static_cast<uint8_t>(s->pid), static_cast<uint8_t>(s->pid >> 8),
                                           static_cast<uint8_t>(s->usages.size())};
                for (auto [page, usage] : s->usages) {
                    hello.push_back(static_cast<uint8_t>(page));
                    hello.push_back(static_cast<uint8_t>(page >> 8));
                    hello.push_back(static_cast<uint8_t>(usage));
                    hello.push_back(static_cast<uint8_t>(usage >> 8));
                }
                ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                s->conns.push_back(Conn{fd});
                continue;
            }
            auto it = std::find_if(s->conns.begin(), s->conns.end(), [&](const Conn& c) { return c.fd == who[i].second; });
            if (it == s->conns.end()) continue;
            uint8_t buf[proto::kMaxPacket];
            ssize_t n = ::recv(it->fd, buf, sizeof buf, MSG_DONTWAIT);
            // Zero means the host closed its end. EAGAIN and EINTR leave the connection open.
            // Removing a connection can complete a wait, hence the notify.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(it->fd);
                s->conns.erase(it);
                cv_.notify_all();
                continue;
            }
            if (n <= 0) continue;
            it->active = true;
            if (buf[0] == static_cast<uint8_t>(proto::kWaiting) && n >= 5) {
                // A running total, low byte first, not an increment: 2C 01 00 00 means 300 reports
                // taken so far.
                it->host_taken = uint32_t(buf[1]) | uint32_t(buf[2]) << 8 | uint32_t(buf[3]) << 16 | uint32_t(buf[4]) << 24;
                it->host_waiting = true;
                cv_.notify_all();
            } else if (buf[0] == static_cast<uint8_t>(proto::kOutput) && n >= 5) {
                if (s->box->writes_stalled()) continue;  // taken by nobody: the host's write stalls
                // The report starts at byte 5; bytes 1 to 4 go back unchanged in the
                // acknowledgement, which only the sender gets, ahead of the answers.
                auto answers = s->box->on_output(buf + 5, static_cast<size_t>(n - 5));
                if (!s->is_box) answers.clear();  // other devices take reports and answer nothing
                uint8_t ack[5] = {static_cast<uint8_t>(proto::kAck), buf[1], buf[2], buf[3], buf[4]};
                ::send(it->fd, ack, sizeof ack, MSG_NOSIGNAL);
                for (const auto& a : answers) {
                    uint8_t pkt[1 + sizeof(Report)];
                    pkt[0] = static_cast<uint8_t>(proto::kInput);
                    std::memcpy(pkt + 1, a.data(), a.size());
                    // Answers go to every connection, as the box's input reports do.
                    for (auto& c : s->conns)
                        if (::send(c.fd, pkt, sizeof pkt, MSG_NOSIGNAL) > 0) {
                            // Same bookkeeping as send(), which cannot be called here because it
                            // would lock m_ again.
                            ++c.inputs_sent;
                            c.host_waiting = false;
                        }
                }
                cv_.notify_all();
            }
        }
    }
}

}  // namespace linebox_sim
