#pragma once
// The POS terminal's side of the serial line, on a pseudo-terminal. It reads request frames
// strictly (STX, BCD length, body, ETX, XOR; fields 9F xx with a length below 0x8000), records
// them, and answers each with the next scripted step. Written from the frame format alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace possim {

using Bytes = std::vector<std::uint8_t>;

struct Field {
    std::uint8_t tag;
    Bytes value;
};
using Fields = std::vector<Field>;

// UTF-8 text as GBK bytes (the terminal's code page).
std::string gbk(std::string_view utf8);
Field text(std::uint8_t tag, std::string_view utf8);
Field raw(std::uint8_t tag, Bytes value);
Field byte(std::uint8_t tag, std::uint8_t v);
// The whole frame around the fields.
Bytes encode(const Fields& fields);
// A frame whose first field is 9F01 with the code.
Bytes answer(std::uint8_t type, Fields more = {});

struct Request {
    Bytes raw;
    Fields fields;
    std::string last_amount;  // 9F02 of the latest request that carried one (this or an earlier one)
    int type() const;                           // 9F01, or -1
    const Field* find(std::uint8_t tag) const;  // first field with the tag
    std::string str(std::uint8_t tag) const;    // its bytes as they are ("" when absent)
};

// Parses one complete frame strictly; an empty error means it is well formed.
Request parse(const Bytes& frame, std::string& error);

struct Chunk {
    Bytes bytes;
    int delay_ms = 0;  // real milliseconds to wait before writing these bytes
};

struct Step {
    int expect_type = -1;  // -1: any request
    // The bytes to answer with; no chunks means the terminal stays silent.
    std::function<std::vector<Chunk>(const Request&)> act;
};

// Ready-made steps.
Step reply(int expect_type, Bytes frame);
Step reply_chunks(int expect_type, std::vector<Chunk> chunks);
Step silence(int expect_type);
Step link_ok();
Step sale_approved(int expect_type = -1, std::string rej_code = "00");
Step declined(int expect_type, std::string code, std::string explain);
// Asks the library to forward a block to a host.
Step datasend(int expect_type, Bytes block, std::string ip, int port, int timeout_s);

class Terminal {
public:
    Terminal();  // throws std::runtime_error when no pseudo-terminal can be had
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    // Bytes written at once, before anyone reads (they wait in the line's input queue).
    void write_now(const Bytes& b);
    void add(Step s);

    std::vector<Request> requests() const;
    std::vector<std::string> errors() const;
    // Waits (real time, bounded) until n requests were recorded.
    bool wait_requests(std::size_t n, int timeout_ms) const;

private:
    void run();
    void handle(const Bytes& frame);

    int master_ = -1, slave_ = -1;
    std::string slave_path_;
    mutable std::mutex m_;
    std::vector<Step> steps_;
    std::size_t next_step_ = 0;
    std::vector<Request> requests_;
    std::vector<std::string> errors_;
    std::string last_amount_ = "000000000000";
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace possim
