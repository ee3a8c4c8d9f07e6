#include "qv/fdio.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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

int connect_unix(const std::string& path, int type, int* error) {
    auto fail = [&](int e) {
        if (error) *error = e;
        return -1;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return fail(ENAMETOOLONG);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (error) *error = 0;
    return fd;
}

}  // namespace qv
