#pragma once
// A serial port on a tty device: raw 8N1 at a fixed speed, non-blocking, used by one opener
// at a time (an advisory flock on the device, so a second opener is told "busy" even as root).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::serial {

// Why an open failed, in the classes a caller reports.
enum class OpenError { none, no_device, busy, other };

// The device behind port number n: the environment variable <env_prefix><n> when it is set
// and not empty (a USB adapter, a pseudo-terminal), else /dev/ttyS<n-1>.
std::string device_for_port(int n, const char* env_prefix);

class Port {
public:
    Port() = default;
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Opens, locks, sets raw 8N1 at `baud` with no flow control and discards both queues.
    OpenError open(const std::string& device, unsigned baud = 9600);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int last_errno() const { return errno_; }

    // Discards what is queued in both directions (tcflush TCIOFLUSH).
    void flush();
    // Writes every byte, waiting at most timeout_ms (real time) for room; false on failure.
    bool write_all(const std::uint8_t* data, std::size_t size, int timeout_ms = 5000);
    // Appends whatever can be read now without waiting; false on a read error.
    bool read_available(std::vector<std::uint8_t>& out);

private:
    int fd_ = -1;
    int errno_ = 0;
};

}  // namespace qv::serial
