#include "possim/posterminal.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace possim {

std::string gbk(std::string_view utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inleft = utf8.size(), outleft = out.size();
    char* o = out.data();
    iconv(cd, &in, &inleft, &o, &outleft);
    iconv_close(cd);
    out.resize(out.size() - outleft);
    return out;
}

Field text(std::uint8_t tag, std::string_view utf8) {
    std::string g = gbk(utf8);
    return {tag, Bytes(g.begin(), g.end())};
}
Field raw(std::uint8_t tag, Bytes value) { return {tag, std::move(value)}; }
Field byte(std::uint8_t tag, std::uint8_t v) { return {tag, Bytes{v}}; }

Bytes encode(const Fields& fields) {
    Bytes body;
    for (const Field& f : fields) {
        body.push_back(0x9F);
        body.push_back(f.tag);
        body.push_back(static_cast<std::uint8_t>(f.value.size() / 256));
        body.push_back(static_cast<std::uint8_t>(f.value.size() % 256));
        body.insert(body.end(), f.value.begin(), f.value.end());
    }
    std::size_t n = body.size();
    Bytes frame;
    frame.reserve(n + 5);
    frame.push_back(0x02);
    frame.push_back(static_cast<std::uint8_t>((n / 1000) << 4 | (n / 100) % 10));
    frame.push_back(static_cast<std::uint8_t>(((n / 10) % 10) << 4 | n % 10));
    for (std::uint8_t c : body) frame.push_back(c);
    frame.push_back(0x03);
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) x ^= frame[i];
    frame.push_back(x);
    return frame;
}

Bytes answer(std::uint8_t type, Fields more) {
    more.insert(more.begin(), byte(0x01, type));
    return encode(more);
}

int Request::type() const {
    const Field* f = find(0x01);
    return f && f->value.size() == 1 ? f->value[0] : -1;
}

const Field* Request::find(std::uint8_t tag) const {
    for (const Field& f : fields)
        if (f.tag == tag) return &f;
    return nullptr;
}

std::string Request::str(std::uint8_t tag) const {
    const Field* f = find(tag);
    return f ? std::string(f->value.begin(), f->value.end()) : std::string();
}

static int bcd_len(std::uint8_t a, std::uint8_t b) {
    int d[4] = {a >> 4, a & 15, b >> 4, b & 15};
    for (int v : d)
        if (v > 9) return -1;
    return d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
}

Request parse(const Bytes& frame, std::string& error) {
    Request r;
    r.raw = frame;
    error.clear();
    if (frame.size() < 5 || frame[0] != 0x02) return error = "no STX", r;
    int n = bcd_len(frame[1], frame[2]);
    if (n < 0) return error = "length not BCD", r;
    if (frame.size() != static_cast<std::size_t>(n) + 5) return error = "frame size differs from its length", r;
    if (frame[3 + n] != 0x03) return error = "no ETX", r;
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < frame.size() - 1; ++i) x ^= frame[i];
    if (x != frame.back()) return error = "check byte wrong", r;
    std::size_t p = 3, end = 3 + static_cast<std::size_t>(n);
    while (p < end) {
        if (end - p < 4) return error = "field header cut", r;
        if (frame[p] != 0x9F || frame[p + 1] > 0x23) return error = "bad tag", r;
        if (frame[p + 2] >= 0x80) return error = "length high byte >= 0x80", r;
        std::size_t len = frame[p + 2] * 256u + frame[p + 3];
        if (p + 4 + len > end) return error = "field overruns the body", r;
        r.fields.push_back({frame[p + 1], Bytes(frame.begin() + static_cast<long>(p + 4),
                                                frame.begin() + static_cast<long>(p + 4 + len))});
        p += 4 + len;
    }
    return r;
}

Step reply(int expect_type, Bytes frame) {
    return {expect_type, [frame](const Request&) { return std::vector<Chunk>{{frame, 0}}; }};
}
Step reply_chunks(int expect_type, std::vector<Chunk> chunks) {
    return {expect_type, [chunks](const Request&) { return chunks; }};
}
Step silence(int expect_type) {
    return {expect_type, [](const Request&) { return std::vector<Chunk>{}; }};
}
Step link_ok() { return reply(7, answer(7, {text(0x14, "00")})); }

Step sale_approved(int expect_type, std::string rej_code) {
    return {expect_type, [rej_code](const Request& q) {
                int t = q.type() == 17 ? 2 : q.type();
                std::string amount = q.last_amount;
                Fields f = {text(0x02, amount),        text(0x03, "星光超市"),
                            text(0x04, "898310048161234"), text(0x05, "10293847"),
                            text(0x06, "01"),          text(0x08, "01030000"),
                            text(0x09, "农业银行"),    text(0x07, "48480000"),
                            text(0x0B, "622848******1234"), text(0x0C, "S"),
                            text(0x0D, "000123"),      text(0x0E, "000456"),
                            text(0x0F, "654321"),      text(0x10, "123456789012"),
                            text(0x11, "20240115"),    text(0x12, "143015"),
                            text(0x14, rej_code),      text(0x19, rej_code == "00" ? "交易成功" : "交易失败")};
                return std::vector<Chunk>{{answer(static_cast<std::uint8_t>(t), f), 0}};
            }};
}

Step declined(int expect_type, std::string code, std::string explain) {
    return reply(expect_type, answer(static_cast<std::uint8_t>(expect_type < 0 || expect_type == 17 ? 2 : expect_type),
                                     {text(0x14, code), text(0x19, explain)}));
}

Step datasend(int expect_type, Bytes block, std::string ip, int port, int timeout_s) {
    return reply(expect_type, answer(17, {raw(0x15, std::move(block)), text(0x16, ip),
                                          text(0x17, std::to_string(port)), text(0x18, std::to_string(timeout_s))}));
}

Terminal::Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_path_ = name;
    // Held open for the terminal's whole life, in raw mode, so that the line discipline never
    // eats the frames and the master never sees a hang-up between the library's opens.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    int fl = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, fl | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

Terminal::~Terminal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void Terminal::write_now(const Bytes& b) {
    std::size_t done = 0;
    for (int spins = 0; done < b.size() && spins < 1000; ++spins) {
        ssize_t n = ::write(master_, b.data() + done, b.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else ::usleep(1000);
    }
}

void Terminal::add(Step s) {
    std::lock_guard l(m_);
    steps_.push_back(std::move(s));
}

std::vector<Request> Terminal::requests() const {
    std::lock_guard l(m_);
    return requests_;
}

std::vector<std::string> Terminal::errors() const {
    std::lock_guard l(m_);
    return errors_;
}

bool Terminal::wait_requests(std::size_t n, int timeout_ms) const {
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
        {
            std::lock_guard l(m_);
            if (requests_.size() >= n) return true;
        }
        ::usleep(5000);
    }
    return false;
}

void Terminal::run() {
    Bytes buf;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        std::uint8_t tmp[4096];
        ssize_t n = ::read(master_, tmp, sizeof tmp);
        if (n <= 0) {
            ::usleep(2000);  // no reader on the slave side for a moment
            continue;
        }
        buf.insert(buf.end(), tmp, tmp + n);
        for (;;) {
            if (buf.empty()) break;
            if (buf[0] != 0x02) {
                std::lock_guard l(m_);
                errors_.push_back("stray byte before STX");
                buf.erase(buf.begin());
                continue;
            }
            if (buf.size() < 3) break;
            int len = bcd_len(buf[1], buf[2]);
            if (len < 0) {
                std::lock_guard l(m_);
                errors_.push_back("length not BCD");
                buf.clear();
                break;
            }
            std::size_t total = static_cast<std::size_t>(len) + 5;
            if (buf.size() < total) break;
            Bytes frame(buf.begin(), buf.begin() + static_cast<long>(total));
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));
            handle(frame);
        }
    }
}

void Terminal::handle(const Bytes& frame) {
    std::string err;
    Request r = parse(frame, err);
    Step step;
    {
        std::lock_guard l(m_);
        if (r.find(0x02)) last_amount_ = r.str(0x02);
        r.last_amount = last_amount_;
        requests_.push_back(r);
        if (!err.empty()) errors_.push_back("request " + std::to_string(requests_.size()) + ": " + err);
        if (next_step_ >= steps_.size()) {
            errors_.push_back("request " + std::to_string(requests_.size()) + " beyond the script");
            return;
        }
        step = steps_[next_step_++];
        if (step.expect_type >= 0 && step.expect_type != r.type())
            errors_.push_back("request " + std::to_string(requests_.size()) + ": type " + std::to_string(r.type()) +
                              ", expected " + std::to_string(step.expect_type));
    }
    for (const Chunk& c : step.act(r)) {
        for (int waited = 0; waited < c.delay_ms && !stop_; waited += 5) ::usleep(5000);
        write_now(c.bytes);
    }
}

}  // namespace possim
