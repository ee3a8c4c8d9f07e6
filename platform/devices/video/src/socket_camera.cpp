// The socket back end: the camera simulator's cameras, one stream connection per open
// camera (protocol in qv/video/socket_protocol.hpp).
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "qv/fdio.hpp"
#include "qv/video.hpp"
#include "qv/video/socket_protocol.hpp"

namespace qv::video {
namespace proto = socket_proto;
namespace {

// Bounds the wait for a hello, for a format answer and for room to send; waits for frames use the
// caller's timeout instead.
constexpr int kReplyMs = 5000;  // real time a live simulator answers within

// Reads whole messages from a non-blocking stream socket.
class Reader {
public:
    // Closed also covers receive errors and an oversized length; broken() tells that last case
    // apart.
    enum class Got { Message, Nothing, Closed };
    // One message within the wait (real milliseconds; 0 = only what has arrived).
    Got next(int fd, int wait_ms, char* type, std::vector<uint8_t>* payload) {
        // Fixed once, so that partial messages and interrupted calls do not stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            // Buffered bytes are tried before the socket because one recv can bring several
            // messages. It also means that complete messages are still delivered after the peer
            // has closed.
            if (complete(type, payload)) return Got::Message;
            if (broken_) return Got::Closed;
            uint8_t chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                buf_.insert(buf_.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0) return Got::Closed;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Got::Closed;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time is checked only after a recv found nothing, so a wait of 0 still collects
            // what has arrived.
            if (left.count() <= 0) return Got::Nothing;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return Got::Closed;
        }
    }
    bool broken() const { return broken_; }

private:
    // Cuts one message off the front of buf_, or leaves buf_ as it is while the message is
    // incomplete. A payload of 12 bytes needs 5 + 12 = 17 bytes in the buffer; what follows them
    // stays for the next call.
    bool complete(char* type, std::vector<uint8_t>* payload) {
        if (buf_.size() < proto::kHeaderBytes) return false;
        const uint32_t len = proto::get32(buf_.data() + 1);
        if (len > proto::kMaxPayload) {
            // Stays set for good: without a believable length the start of the next message cannot
            // be found.
            broken_ = true;
            return false;
        }
        if (buf_.size() < proto::kHeaderBytes + len) return false;
        *type = static_cast<char>(buf_[0]);
        payload->assign(buf_.begin() + proto::kHeaderBytes, buf_.begin() + proto::kHeaderBytes + len);
        buf_.erase(buf_.begin(), buf_.begin() + proto::kHeaderBytes + len);
        return true;
    }
    std::vector<uint8_t> buf_;
    bool broken_ = false;
};

// An empty payload, as for start and stop, gives a bare header of 5 bytes with length 0.
bool send_message(int fd, char type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(proto::kHeaderBytes + payload.size());
    m[0] = static_cast<uint8_t>(type);
    proto::put32(m.data() + 1, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), m.begin() + proto::kHeaderBytes);
    int err = 0;
    return qv::write_all(fd, m.data(), m.size(), kReplyMs, &err, true);
}

struct Hello {
    uint32_t caps = 0;
    std::string name;
    std::vector<Format> formats;
};

// Checks each length against the payload before reading what it covers. A name of 4 bytes puts the
// format count at offset 11 and the first format at 13, so two formats need 13 + 24 = 37 bytes. On
// failure *h may be partly filled.
bool parse_hello(const std::vector<uint8_t>& p, Hello* h) {
    if (p.size() < 7 || p[0] != proto::kVersion) return false;
    h->caps = proto::get32(&p[1]);
    const size_t name_len = p[5] | size_t(p[6]) << 8;
    size_t at = 7;
    if (p.size() < at + name_len + 2) return false;
    h->name.assign(reinterpret_cast<const char*>(&p[at]), name_len);
    at += name_len;
    const size_t n = p[at] | size_t(p[at + 1]) << 8;
    at += 2;
    if (p.size() < at + n * 12) return false;
    for (size_t i = 0; i < n; ++i, at += 12)
        h->formats.push_back(Format{proto::get32(&p[at]), proto::get32(&p[at + 4]), proto::get32(&p[at + 8])});
    return true;
}

// Any other type as the first message is a failure. Bytes received after the hello stay in r, so
// whoever goes on using the connection must go on with the same reader.
bool read_hello(int fd, Reader& r, Hello* h) {
    char type = 0;
    std::vector<uint8_t> p;
    return r.next(fd, kReplyMs, &type, &p) == Reader::Got::Message && type == proto::kHello && parse_hello(p, h);
}

// Owns the connection and closes it on destruction, after a stop message if it was streaming. The
// formats are those of the hello and are not asked for again.
class SocketCamera final : public Device {
public:
    SocketCamera(int fd, Reader reader, Hello hello) : fd_(fd), reader_(std::move(reader)), hello_(std::move(hello)) {}
    ~SocketCamera() override {
        stop();
        ::close(fd_);
    }
    std::vector<Format> formats() override { return hello_.formats; }

    bool set_format(const Format& f, int* error) override {
        std::vector<uint8_t> p(12);
        proto::put32(&p[0], f.fourcc);
        proto::put32(&p[4], f.width);
        proto::put32(&p[8], f.height);
        if (!send_message(fd_, proto::kSetFormat, p)) return fail(error, EIO);
        // The answer, past any frame of an earlier stream still on its way.
        for (;;) {
            char type = 0;
            std::vector<uint8_t> a;
            if (reader_.next(fd_, kReplyMs, &type, &a) != Reader::Got::Message) return fail(error, ENODEV);
            // Frames met here are dropped, not kept for take_newest.
            if (type != proto::kFormatAnswer) continue;
            if (a.size() < 20) return fail(error, EIO);
            const Format got{proto::get32(&a[0]), proto::get32(&a[4]), proto::get32(&a[8])};
            bool exact = got == f;
            // For kYuyv at 320 x 240 the answer has to carry 640 bytes per line and 153600 per
            // frame. kMjpeg has a packed size of 0, so its two sizes are not compared.
            if (exact && packed_frame_bytes(f) != 0)
                exact = proto::get32(&a[12]) == packed_line_bytes(f) && proto::get32(&a[16]) == packed_frame_bytes(f);
            return exact ? true : fail(error, EINVAL);
        }
    }

    bool start(int* error) override {
        if (streaming_) return true;
        // The protocol has no answer to a start, so success means only that the message was sent.
        if (!send_message(fd_, proto::kStart, {})) return fail(error, ENODEV);
        streaming_ = true;
        return true;
    }
    void stop() override {
        // The result is ignored, so the state ends up the same when the peer has already gone.
        if (streaming_) send_message(fd_, proto::kStop, {});
        streaming_ = false;
    }

    Take take_newest(std::chrono::milliseconds timeout, FrameView* frame) override {
        if (!streaming_) return Take::Failed;
        bool got = false;
        int wait = static_cast<int>(timeout.count());
        for (;;) {
            char type = 0;
            // Only the first frame is waited for. Once one is in hand the wait is 0, which drains
            // what has arrived and then leaves the loop through Nothing.
            Reader::Got r = reader_.next(fd_, got ? 0 : wait, &type, &incoming_);
            // Tested before Closed, because next() answers Closed for an oversized length too, and
            // that is a bad stream, not an unplugged camera.
            if (reader_.broken()) return Take::Failed;
            if (r == Reader::Got::Closed) return Take::Gone;
            if (r == Reader::Got::Nothing) break;
            if (type == proto::kFrame) {
                held_.swap(incoming_);  // newer frames replace older ones unread
                got = true;
            }
        }
        if (!got) return Take::None;
        frame->data = held_.data();
        frame->size = held_.size();
        return Take::Frame;
    }

private:
    static bool fail(int* error, int e) {
        *error = e;
        return false;
    }
    int fd_;
    Reader reader_;
    Hello hello_;
    bool streaming_ = false;
    // held_ backs the FrameView given to the caller, while messages are read into incoming_. The
    // swap exchanges the two without copying the frame, and a take that brings no frame leaves
    // held_ alone.
    std::vector<uint8_t> held_, incoming_;
};

class SocketBackend final : public Backend {
public:
    explicit SocketBackend(std::string folder) : folder_(std::move(folder)) {}

    std::vector<DeviceInfo> list() override {
        std::vector<std::pair<long, std::string>> socks;
        const std::string prefix = proto::kSocketPrefix, suffix = proto::kSocketSuffix;
        if (DIR* d = ::opendir(folder_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                // The name must be longer than prefix and suffix together, so at least one
                // character is left for the number: "video.sock" is passed over.
                if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
                    n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
                    continue;
                std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
                // At most six digits keep std::stol in range; it throws on a number too large for
                // a long.
                if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) continue;
                socks.emplace_back(std::stol(digits), folder_ + "/" + n);
            }
            ::closedir(d);
        }
        // Pairs compare by number first, so video2 comes before video10, which sorting by name
        // would reverse.
        std::sort(socks.begin(), socks.end());
        std::vector<DeviceInfo> out;
        for (const auto& s : socks) {
            int err = 0;
            int fd = qv::connect_unix(s.second, SOCK_STREAM | SOCK_NONBLOCK, &err);
            if (fd < 0) continue;
            Reader r;
            Hello h;
            // A socket that accepts but stays silent costs kReplyMs here before it is left out of
            // the list.
            if (read_hello(fd, r, &h) && (h.caps & proto::kCapture) && (h.caps & proto::kStreaming))
                out.push_back(DeviceInfo{h.name, s.second});
            ::close(fd);
        }
        return out;
    }

    std::unique_ptr<Device> open(const DeviceInfo& device, int* error) override {
        int fd = qv::connect_unix(device.node, SOCK_STREAM | SOCK_NONBLOCK, error);
        if (fd < 0) return nullptr;
        Reader r;
        Hello h;
        if (!read_hello(fd, r, &h)) {
            ::close(fd);
            *error = ENODEV;
            return nullptr;
        }
        return std::make_unique<SocketCamera>(fd, std::move(r), std::move(h));
    }

private:
    std::string folder_;
};

}  // namespace

std::unique_ptr<Backend> make_socket_backend(std::string folder) {
    return std::make_unique<SocketBackend>(std::move(folder));
}

}  // namespace qv::video
