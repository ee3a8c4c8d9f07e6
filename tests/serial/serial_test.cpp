// The serial port on a pseudo-terminal: the line is raw 8N1 at 9600 and carries every byte
// value both ways unchanged (a terminal frame holds ETX 0x03, XON 0x11, CR and LF as data).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "qv/serial.hpp"

namespace {

// Holds the master end open for the whole test and closes it at the end. Any step that fails
// leaves `slave` empty, which the test checks before it opens a port.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
};

// Reads from fd until `want` bytes came or five seconds passed.
std::vector<std::uint8_t> read_upto(int fd, std::size_t want) {
    std::vector<std::uint8_t> got;
    // 500 turns of at most 10 ms each make up the five seconds. The read isn't cut to `want`, so
    // surplus bytes are returned too and spoil an equality check.
    for (int i = 0; i < 500 && got.size() < want; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        std::uint8_t buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
}

std::vector<std::uint8_t> every_byte() {
    std::vector<std::uint8_t> all(256);
    // The counter is an int because a uint8_t would wrap after 255 and never reach 256.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    return all;
}

}  // namespace

TEST(SerialPort, RawEightBitsBothWays) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    qv::serial::Port port;
    ASSERT_EQ(port.open(pty.slave), qv::serial::OpenError::none);

    termios t{};
    ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(::cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    // ICRNL would turn 0x0D into 0x0A, ISTRIP would make 0x80 into 0x00, and IXON would swallow
    // 0x11 and 0x13.
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);

    const auto all = every_byte();
    ASSERT_EQ(::write(pty.master, all.data(), all.size()), 256);
    std::vector<std::uint8_t> in;
    // The poll's result is ignored, so the port is also asked when nothing is waiting and must
    // still report true. The pieces gather in `in` across turns.
    for (int i = 0; i < 500 && in.size() < 256; ++i) {
        pollfd p{port.fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        ASSERT_TRUE(port.read_available(in));
    }
    EXPECT_EQ(in, all) << "terminal to library";

    ASSERT_TRUE(port.write_all(all.data(), all.size()));
    EXPECT_EQ(read_upto(pty.master, 256), all) << "library to terminal";
}

TEST(SerialPort, DeviceForPortNumber) {
    ::setenv("QV_TEST_COM3", "/dev/pts/77", 1);
    ::setenv("QV_TEST_COM4", "", 1);
    ::unsetenv("QV_TEST_COM1");
    // 3 takes its variable; 4 has an empty one and falls back like the unset 1, to ttyS(n-1). 12
    // counts on QV_TEST_COM12 being absent from the environment.
    const std::pair<int, const char*> cases[] = {
        {3, "/dev/pts/77"}, {4, "/dev/ttyS3"}, {1, "/dev/ttyS0"}, {12, "/dev/ttyS11"}};
    for (auto [n, want] : cases) EXPECT_EQ(qv::serial::device_for_port(n, "QV_TEST_COM"), want) << n;
    EXPECT_EQ(qv::serial::device_for_port(3, nullptr), "/dev/ttyS2");
}
