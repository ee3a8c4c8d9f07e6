#include "qv/fdio.hpp"
#include "qv/serial.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace qv::serial {

std::string device_for_port(int n, const char* env_prefix) {
    if (env_prefix) {
        std::string name = std::string(env_prefix) + std::to_string(n);
        if (const char* v = std::getenv(name.c_str()); v && *v) return v;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

// Sorts an errno of open/flock/tcsetattr into the classes of OpenError.
static OpenError classify_errno(int err) {
    switch (err) {
    case ENOENT: case ENXIO: case ENODEV: return OpenError::no_device;
    case EBUSY: case EWOULDBLOCK: return OpenError::busy;
    default: return OpenError::other;
    }
}

static speed_t speed_of(unsigned baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

Port::~Port() { close(); }

OpenError Port::open(const std::string& device, unsigned baud) {
    close();
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errno_ = errno;
        return classify_errno(errno_);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        errno_ = errno;
        ::close(fd);
        return classify_errno(errno_);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        errno_ = errno;
        ::close(fd);
        return OpenError::other;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed_of(baud));
    ::cfsetospeed(&tio, speed_of(baud));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        errno_ = errno;
        ::close(fd);
        return OpenError::other;
    }
    fd_ = fd;
    flush();
    return OpenError::none;
}

void Port::close() {
    if (fd_ >= 0) {
        ::close(fd_);  // also drops the flock
        fd_ = -1;
    }
}

void Port::flush() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

bool Port::write_all(const std::uint8_t* data, std::size_t size, int timeout_ms) {
    if (fd_ < 0) return false;
    return qv::write_all(fd_, data, size, timeout_ms, &errno_, false);
}

bool Port::read_available(std::vector<std::uint8_t>& out) {
    if (fd_ < 0) return false;
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n == 0) return true;  // VMIN=0: nothing buffered
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        errno_ = errno;
        return false;
    }
}

}  // namespace qv::serial
