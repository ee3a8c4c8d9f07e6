#include "banksim/bankhost.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace banksim {

Bytes framed(const Bytes& payload) {
    Bytes b;
    b.reserve(payload.size() + 2);
    b.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    for (std::uint8_t c : payload) b.push_back(c);
    return b;
}

static int bound_socket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int Host::refused_port() {
    int port = 0;
    int fd = bound_socket(port);
    if (fd >= 0) ::close(fd);
    return port;
}

Host::Host() {
    listen_fd_ = bound_socket(port_);
    if (listen_fd_ < 0 || ::listen(listen_fd_, 8) != 0) throw std::runtime_error("cannot listen on loopback");
    thread_ = std::thread([this] { run(); });
}

Host::~Host() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void Host::add(Reply r) {
    std::lock_guard l(m_);
    script_.push_back(std::move(r));
}

void Host::set_fallback(Reply r) {
    std::lock_guard l(m_);
    fallback_ = std::move(r);
}

std::vector<Bytes> Host::received() const {
    std::lock_guard l(m_);
    return received_;
}


void Host::run() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Reply r;
        {
            std::lock_guard l(m_);
            r = next_ < script_.size() ? script_[next_++] : fallback_;
        }
        serve(fd, r);
        ::close(fd);
    }
}

void Host::serve(int fd, const Reply& r) {
    // Read one block: complete by its length prefix, or whatever came before 300 ms of quiet.
    Bytes got;
    for (int idle = 0; idle < 300 && !stop_;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) {
            idle += 10;
            continue;
        }
        std::uint8_t buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
        idle = 0;
        if (got.size() >= 2 && got.size() >= 2u + (got[0] << 8 | got[1])) break;
    }
    {
        std::lock_guard l(m_);
        received_.push_back(got);
    }
    auto send_part = [&](std::size_t from, std::size_t to) {
        if (to > from) (void)!::send(fd, r.bytes.data() + from, to - from, MSG_NOSIGNAL);
    };
    auto wait_ms = [&](int ms) {
        for (int w = 0; w < ms && !stop_; w += 5) ::usleep(5000);
    };
    switch (r.kind) {
    case Reply::whole: send_part(0, r.bytes.size()); wait_ms(50); break;
    case Reply::pieces: {
        std::size_t from = 0;
        for (std::size_t s : r.splits) {
            send_part(from, s);
            from = s;
            wait_ms(r.piece_delay_ms);
        }
        send_part(from, r.bytes.size());
        wait_ms(50);
        break;
    }
    case Reply::never:
        // Hold the connection without a word until the peer leaves (bounded).
        for (int w = 0; w < 20000 && !stop_; w += 10) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                std::uint8_t b[256];
                if (::recv(fd, b, sizeof b, 0) <= 0) break;
            }
        }
        break;
    case Reply::close_early: break;
    }
}

}  // namespace banksim
