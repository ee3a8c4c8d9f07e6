#include "pane_protocol.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace webpane::proto {

bool send(int fd, uint8_t type, std::string_view payload) {
    if (payload.size() > kMaxPayload) return false;
    std::string msg;
    msg.reserve(5 + payload.size());
    msg.push_back(static_cast<char>(type));
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) msg.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    msg.append(payload);
    size_t done = 0;
    while (done < msg.size()) {
        ssize_t w = ::send(fd, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool Parser::next(uint8_t* type, std::string* payload) {
    if (bad_ || buf_.size() < 5) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(buf_[1 + i])) << (8 * i);
    if (n > kMaxPayload) {
        bad_ = true;
        return false;
    }
    if (buf_.size() < 5 + static_cast<size_t>(n)) return false;
    *type = static_cast<uint8_t>(buf_[0]);
    payload->assign(buf_, 5, n);
    buf_.erase(0, 5 + static_cast<size_t>(n));
    return true;
}

bool receive(int fd, Parser& parser, uint8_t* type, std::string* payload, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (parser.next(type, payload)) return true;
        if (parser.bad()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char b[4096];
        ssize_t got = ::read(fd, b, sizeof b);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        parser.feed(b, static_cast<size_t>(got));
    }
}

}  // namespace webpane::proto
