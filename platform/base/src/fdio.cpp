#include "qv/fdio.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

bool write_all(int fd, const void* data, std::size_t size, int timeout_ms, int* error, bool socket) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    auto fail = [&](int e) {
        if (error) *error = e;
        return false;
    };
    if (fd < 0) return fail(EBADF);
    while (done < size) {
        ssize_t n = socket ? ::send(fd, p + done, size - done, MSG_NOSIGNAL) : ::write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd, POLLOUT, 0};
            int r = ::poll(&pf, 1, timeout_ms);
            if (r > 0 && !(pf.revents & (POLLERR | POLLNVAL))) continue;
            return fail(r == 0 ? ETIMEDOUT : (r < 0 ? errno : EIO));
        }
        return fail(n < 0 ? errno : EIO);
    }
    return true;
}

}  // namespace qv
