#pragma once
// A non-blocking TCP client. Addresses are numeric IPv4 only: names are never resolved,
// so a peer-supplied host text cannot make the library look anything up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::tcp {

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts connecting. False when the address or port is invalid or the connect failed at
    // once (last_errno tells why); true while connected or still connecting.
    bool start(const std::string& ipv4, int port);
    int fd() const { return fd_; }
    bool connecting() const { return connecting_; }
    // After the socket became writable while connecting: true when connected.
    bool finish_connect();
    // Sends every byte, waiting at most timeout_ms (real time) for room.
    bool send_all(const std::uint8_t* data, std::size_t size, int timeout_ms = 5000);
    // Appends what can be read now. >0 bytes read, 0 the peer closed, -1 error, -2 nothing yet.
    long recv_some(std::vector<std::uint8_t>& out);
    void close();
    int last_errno() const { return errno_; }

private:
    int fd_ = -1;
    bool connecting_ = false;
    int errno_ = 0;
};

}  // namespace qv::tcp
