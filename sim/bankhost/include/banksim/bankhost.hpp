#pragma once
// A bank host on the loopback interface. Each connection reads one block (a 2-byte
// big-endian length and that many bytes, or whatever came before the line went idle),
// records it and answers as scripted. Every wait is bounded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace banksim {

using Bytes = std::vector<std::uint8_t>;

struct Reply {
    enum Kind { whole, pieces, never, close_early } kind = whole;
    Bytes bytes;                     // the answer as sent (length prefix included)
    std::vector<std::size_t> splits; // for pieces: offsets where a new piece starts
    int piece_delay_ms = 0;          // real time between pieces
};

// An answer of the usual shape: 2-byte length, then the payload.
Bytes framed(const Bytes& payload);

class Host {
public:
    Host();  // listens on 127.0.0.1 with a port of the system's choice
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    int port() const { return port_; }
    // Replies for the coming connections, in order; after the last one every connection
    // gets `fallback`.
    void add(Reply r);
    void set_fallback(Reply r);
    std::vector<Bytes> received() const;  // one block per connection
    // A loopback port where nobody listens (bound, then closed).
    static int refused_port();

private:
    void run();
    void serve(int fd, const Reply& r);

    int listen_fd_ = -1, port_ = 0;
    mutable std::mutex m_;
    std::vector<Reply> script_;
    std::size_t next_ = 0;
    Reply fallback_{Reply::close_early, {}, {}, 0};
    std::vector<Bytes> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace banksim
