#pragma once
// The messages between the plug-in and a pane's view process over their socket: one type
// byte, a 32-bit little-endian length, then that many bytes (UTF-8 text).
#include <cstdint>
#include <string>
#include <string_view>

namespace webpane::proto {

enum Type : uint8_t {
    kNavigate = 'N',       // plug-in -> view: the address to open
    kResize = 'S',         // plug-in -> view: "W H"
    kLocation = 'U',       // plug-in -> view: what is the current address?
    kLocationReply = 'u',  // view -> plug-in: the current address
};

constexpr uint32_t kMaxPayload = 1u << 20;

// Writes one whole message; false when the peer is gone (never raises SIGPIPE).
bool send(int fd, uint8_t type, std::string_view payload);

// Collects bytes as they arrive and hands out whole messages.
class Parser {
public:
    void feed(const char* data, size_t n) { buf_.append(data, n); }
    // True with the next whole message; false when none is complete yet. bad() after a
    // message longer than kMaxPayload: the stream cannot be trusted any more.
    bool next(uint8_t* type, std::string* payload);
    bool bad() const { return bad_; }

private:
    std::string buf_;
    bool bad_ = false;
};

// Waits at most timeout_ms (real time) for the next whole message on fd.
bool receive(int fd, Parser& parser, uint8_t* type, std::string* payload, int timeout_ms);

}  // namespace webpane::proto
