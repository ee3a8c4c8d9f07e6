/*
 * Runs one non-blocking stream connection for a caller that waits on the descriptor itself. While
 * connecting() is true, finish_connect has to follow once the socket is writable, because it
 * collects the result of the connect. Sending and receiving then share fd_, and failed system
 * calls leave their code in errno_.
 */
#include "qv/fdio.hpp"
#include "qv/tcp.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::tcp {

Client::~Client() { close(); }

bool Client::start(const std::string& ipv4, int port) {
    // Closing first lets one object be reused: a second start drops the earlier connection even
    // when the new address is refused.
    close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) {
        errno_ = EINVAL;
        return false;
    }
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errno_ = errno;
        return false;
    }
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // EINPROGRESS is the normal answer of a non-blocking connect, so it is no failure.
    if (r != 0 && errno != EINPROGRESS) {
        errno_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    connecting_ = r != 0;
    return true;
}

bool Client::finish_connect() {
    if (fd_ < 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    connecting_ = false;
    if (err != 0) {
        errno_ = err;
        return false;
    }
    return true;
}

bool Client::send_all(const std::uint8_t* data, std::size_t size, int timeout_ms) {
    if (fd_ < 0) return false;
    return qv::write_all(fd_, data, size, timeout_ms, &errno_, true);
}

long Client::recv_some(std::vector<std::uint8_t>& out) {
    if (fd_ < 0) return -1;
    std::uint8_t buf[4096];
    long total = 0;
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            total += n;
            continue;
        }
        // Bytes already appended count first: 300 bytes and then a close return 300, and the next
        // call returns 0.
        if (n == 0) return total > 0 ? total : 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return total > 0 ? total : -2;
        errno_ = errno;
        return total > 0 ? total : -1;
    }
}

void Client::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    connecting_ = false;
}

}  // namespace qv::tcp
