// camera-sim FOLDER [--fps N]
// Serves simulated cameras in FOLDER (point QV_CAMERA_SIM at it), one socket each
// (qv/video/socket_protocol.hpp), streaming frames at N a second (default 15, real time).
// Commands on stdin, one a line, each answered with one line ("ok ..." or "error ..."):
//   add NAME [FOURCC:WxH ...]   plug in a camera offering those formats (default
//                               YUYV:320x240); NAME may be "quoted"; answers "ok camera N"
//   show N FILE                 camera N shows the picture (PNG or PGM, fitted to the frame)
//   blank N                     camera N shows an empty light-grey picture (the start)
//   stall N / resume N          camera N stops sending frames / sends them again
//   size N BYTES                camera N's frames carry BYTES bytes (0: the format's size)
//   answer N W H LINE FRAME     the driver confirms these for any YUYV format set
//   unplug N                    camera N goes: its socket is removed, its connections close
//   sent N                      "ok sent K": frames camera N has sent so far
//   streaming N                 "ok streaming K": connections streaming from camera N
//   connections N               "ok connections K": connections open on camera N
//   quit
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "picture.hpp"
#include "qv/video/socket_protocol.hpp"

namespace proto = qv::video::socket_proto;

namespace {

constexpr uint32_t fourcc_of(const std::string& s) {
    return s.size() != 4 ? 0
                         : uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
                               uint32_t(uint8_t(s[3])) << 24;
}
const uint32_t kYuyv = fourcc_of("YUYV");

struct Format {
    uint32_t fourcc, width, height;
};

struct Conn {
    int fd = -1;
    bool streaming = false;
    Format format{0, 0, 0};
    std::vector<uint8_t> in, out;
    size_t out_at = 0;
    bool dead = false;
};

struct Camera {
    int index = 0;
    std::string name, path;
    std::vector<Format> formats;
    int listen_fd = -1;
    std::vector<Conn> conns;
    camsim::Grey picture;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> frames;  // per size, made once
    bool stalled = false;
    long frame_bytes = 0;
    std::optional<std::array<uint32_t, 4>> answer;  // w, h, line, frame
    unsigned long sent = 0;
};

std::mutex g_m;
std::vector<Camera> g_cameras;  // every camera ever added; a removed one has listen_fd -1
int g_wake = -1;

void wake() {
    uint64_t one = 1;
    (void)!::write(g_wake, &one, sizeof one);
}

std::vector<uint8_t> message(char type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(proto::kHeaderBytes + payload.size());
    m[0] = static_cast<uint8_t>(type);
    proto::put32(&m[1], static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), m.begin() + proto::kHeaderBytes);
    return m;
}

std::vector<uint8_t> hello(const Camera& c) {
    std::vector<uint8_t> p{proto::kVersion, 0, 0, 0, 0};
    proto::put32(&p[1], proto::kCapture | proto::kStreaming);
    p.push_back(static_cast<uint8_t>(c.name.size()));
    p.push_back(static_cast<uint8_t>(c.name.size() >> 8));
    p.insert(p.end(), c.name.begin(), c.name.end());
    p.push_back(static_cast<uint8_t>(c.formats.size()));
    p.push_back(static_cast<uint8_t>(c.formats.size() >> 8));
    for (const Format& f : c.formats) {
        uint8_t b[12];
        proto::put32(b, f.fourcc);
        proto::put32(b + 4, f.width);
        proto::put32(b + 8, f.height);
        p.insert(p.end(), b, b + 12);
    }
    return message(proto::kHello, p);
}

void queue(Conn& conn, const std::vector<uint8_t>& m) {
    if (conn.out_at == conn.out.size()) {
        conn.out.clear();
        conn.out_at = 0;
    }
    conn.out.insert(conn.out.end(), m.begin(), m.end());
}

// The driver's answer to a format: the one asked when offered, else its first.
void answer_format(Camera& cam, Conn& conn, const uint8_t* p) {
    Format asked{proto::get32(p), proto::get32(p + 4), proto::get32(p + 8)};
    Format got = cam.formats.empty() ? asked : cam.formats.front();
    for (const Format& f : cam.formats)
        if (f.fourcc == asked.fourcc && f.width == asked.width && f.height == asked.height) got = f;
    uint32_t line = got.fourcc == kYuyv ? got.width * 2 : 0;
    uint32_t frame = got.fourcc == kYuyv ? got.width * got.height * 2 : got.width * got.height;
    if (cam.answer && got.fourcc == kYuyv) {
        got.width = (*cam.answer)[0];
        got.height = (*cam.answer)[1];
        line = (*cam.answer)[2];
        frame = (*cam.answer)[3];
    }
    conn.format = got;
    std::vector<uint8_t> a(20);
    proto::put32(&a[0], got.fourcc);
    proto::put32(&a[4], got.width);
    proto::put32(&a[8], got.height);
    proto::put32(&a[12], line);
    proto::put32(&a[16], frame);
    queue(conn, message(proto::kFormatAnswer, a));
}

void take_input(Camera& cam, Conn& conn) {
    uint8_t chunk[4096];
    for (;;) {
        ssize_t n = ::recv(conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            conn.in.insert(conn.in.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) conn.dead = true;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    while (conn.in.size() >= proto::kHeaderBytes) {
        const uint32_t len = proto::get32(&conn.in[1]);
        if (len > 1024) {
            conn.dead = true;
            return;
        }
        if (conn.in.size() < proto::kHeaderBytes + len) return;
        const char type = static_cast<char>(conn.in[0]);
        const uint8_t* p = conn.in.data() + proto::kHeaderBytes;
        if (type == proto::kSetFormat && len >= 12) answer_format(cam, conn, p);
        if (type == proto::kStart) conn.streaming = true;
        if (type == proto::kStop) conn.streaming = false;
        conn.in.erase(conn.in.begin(), conn.in.begin() + proto::kHeaderBytes + len);
    }
}

void flush(Conn& conn) {
    while (conn.out_at < conn.out.size()) {
        ssize_t n = ::send(conn.fd, conn.out.data() + conn.out_at, conn.out.size() - conn.out_at,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            conn.out_at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) conn.dead = true;
        return;
    }
}

const std::vector<uint8_t>& frame_for(Camera& cam, const Format& f) {
    auto key = std::make_pair(f.width, f.height);
    auto it = cam.frames.find(key);
    if (it == cam.frames.end()) {
        std::vector<uint8_t> bytes;
        if (f.fourcc == kYuyv && f.width > 0 && f.height > 0 && f.width <= 4096 && f.height <= 4096)
            bytes = camsim::to_yuy2(camsim::fit(cam.picture, static_cast<int>(f.width), static_cast<int>(f.height)));
        else
            bytes.assign(static_cast<size_t>(std::min<uint32_t>(f.width * f.height, 1u << 24)), 0x80);
        it = cam.frames.emplace(key, std::move(bytes)).first;
    }
    return it->second;
}

void send_frames() {
    for (Camera& cam : g_cameras) {
        if (cam.listen_fd < 0 || cam.stalled) continue;
        bool any = false;
        for (Conn& conn : cam.conns) {
            // A connection still taking the last frame skips this one, as a camera drops frames.
            if (!conn.streaming || conn.dead || conn.out_at < conn.out.size()) continue;
            std::vector<uint8_t> f = frame_for(cam, conn.format);
            if (cam.frame_bytes > 0) f.resize(static_cast<size_t>(cam.frame_bytes), 0x80);
            queue(conn, message(proto::kFrame, f));
            flush(conn);
            any = true;
        }
        if (any) ++cam.sent;
    }
}

void serve(int fps, std::atomic<bool>* stop) {
    const auto period = std::chrono::microseconds(1000000 / std::max(1, fps));
    auto next = std::chrono::steady_clock::now() + period;
    while (!stop->load()) {
        std::vector<pollfd> fds{{g_wake, POLLIN, 0}};
        std::vector<std::pair<int, int>> who;  // camera, connection (-1: listener)
        {
            std::lock_guard<std::mutex> lk(g_m);
            for (Camera& cam : g_cameras) {
                if (cam.listen_fd < 0) continue;
                fds.push_back({cam.listen_fd, POLLIN, 0});
                who.emplace_back(cam.index, -1);
                for (size_t k = 0; k < cam.conns.size(); ++k) {
                    const Conn& c = cam.conns[k];
                    fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out_at < c.out.size() ? POLLOUT : 0)), 0});
                    who.emplace_back(cam.index, static_cast<int>(k));
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        int wait_ms = static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
        ::poll(fds.data(), fds.size(), wait_ms);
        std::lock_guard<std::mutex> lk(g_m);
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!::read(g_wake, &v, sizeof v);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Camera& cam = g_cameras[static_cast<size_t>(who[i - 1].first)];
            if (cam.listen_fd < 0) continue;
            if (who[i - 1].second < 0) {
                int fd = ::accept4(cam.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    Conn c;
                    c.fd = fd;
                    c.format = cam.formats.empty() ? Format{kYuyv, 320, 240} : cam.formats.front();
                    queue(c, hello(cam));
                    flush(c);
                    cam.conns.push_back(std::move(c));
                }
                continue;
            }
            const size_t k = static_cast<size_t>(who[i - 1].second);
            if (k >= cam.conns.size() || cam.conns[k].fd != fds[i].fd) continue;  // unplugged meanwhile
            Conn& conn = cam.conns[k];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) take_input(cam, conn);
            if (fds[i].revents & POLLOUT) flush(conn);
        }
        for (Camera& cam : g_cameras) {
            for (Conn& c : cam.conns)
                if (c.dead) ::close(c.fd);
            std::erase_if(cam.conns, [](const Conn& c) { return c.dead; });
        }
        if (std::chrono::steady_clock::now() >= next) {
            send_frames();
            next += period;
            if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + period;
        }
    }
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string t;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            t = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t end = line.find(' ', i);
            if (end == std::string::npos) end = line.size();
            t = line.substr(i, end - i);
            i = end;
        }
        out.push_back(t);
    }
    return out;
}

camsim::Grey blank_picture() {
    camsim::Grey g;
    g.width = 320;
    g.height = 240;
    g.pixels.assign(320 * 240, 200);
    return g;
}

std::string add_camera(const std::string& folder, const std::vector<std::string>& a) {
    Camera cam;
    cam.index = static_cast<int>(g_cameras.size());
    cam.name = a[1];
    for (size_t i = 2; i < a.size(); ++i) {
        unsigned w = 0, h = 0;
        const size_t colon = a[i].find(':');
        if (colon != 4 || std::sscanf(a[i].c_str() + 5, "%ux%u", &w, &h) != 2) return "error bad format " + a[i];
        cam.formats.push_back(Format{fourcc_of(a[i].substr(0, 4)), w, h});
    }
    if (a.size() == 2) cam.formats.push_back(Format{kYuyv, 320, 240});
    cam.picture = blank_picture();
    cam.path = folder + "/" + proto::kSocketPrefix + std::to_string(cam.index) + proto::kSocketSuffix;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (cam.path.size() >= sizeof addr.sun_path) return "error folder path too long";
    std::memcpy(addr.sun_path, cam.path.c_str(), cam.path.size() + 1);
    ::unlink(cam.path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return std::string("error ") + std::strerror(errno);
    }
    cam.listen_fd = fd;
    g_cameras.push_back(std::move(cam));
    return "ok camera " + std::to_string(g_cameras.back().index);
}

void unplug(Camera& cam) {
    if (cam.listen_fd < 0) return;
    ::close(cam.listen_fd);
    ::unlink(cam.path.c_str());
    cam.listen_fd = -1;
    for (Conn& c : cam.conns) ::close(c.fd);
    cam.conns.clear();
}

std::string command(const std::string& folder, const std::vector<std::string>& a) {
    const std::string& c = a[0];
    if (c == "add") return a.size() < 2 ? "error add NAME [FORMAT...]" : add_camera(folder, a);
    if (a.size() < 2) return "error unknown command or camera missing";
    char* end = nullptr;
    long n = std::strtol(a[1].c_str(), &end, 10);
    if (*end || n < 0 || n >= static_cast<long>(g_cameras.size())) return "error no camera " + a[1];
    Camera& cam = g_cameras[static_cast<size_t>(n)];
    if (c == "show") {
        if (a.size() < 3) return "error show N FILE";
        camsim::Grey g;
        std::string err;
        if (!camsim::load_picture(a[2], &g, &err)) return "error " + err;
        cam.picture = std::move(g);
        cam.frames.clear();
        return "ok showing " + a[1];
    }
    if (c == "blank") {
        cam.picture = blank_picture();
        cam.frames.clear();
        return "ok blank " + a[1];
    }
    if (c == "stall" || c == "resume") {
        cam.stalled = c == "stall";
        return "ok " + c + " " + a[1];
    }
    if (c == "size") {
        cam.frame_bytes = a.size() > 2 ? std::strtol(a[2].c_str(), nullptr, 10) : 0;
        if (cam.frame_bytes < 0 || cam.frame_bytes > (1 << 22)) cam.frame_bytes = 0;
        return "ok size " + std::to_string(cam.frame_bytes);
    }
    if (c == "answer") {
        if (a.size() < 6) return "error answer N W H LINE FRAME";
        std::array<uint32_t, 4> v{};
        for (int i = 0; i < 4; ++i) v[i] = static_cast<uint32_t>(std::strtoul(a[2 + i].c_str(), nullptr, 10));
        cam.answer = v;
        return "ok answer " + a[1];
    }
    if (c == "unplug") {
        unplug(cam);
        return "ok unplugged " + a[1];
    }
    if (c == "sent") return "ok sent " + std::to_string(cam.sent);
    if (c == "connections") return "ok connections " + std::to_string(cam.conns.size());
    if (c == "streaming") {
        long k = std::count_if(cam.conns.begin(), cam.conns.end(), [](const Conn& x) { return x.streaming; });
        return "ok streaming " + std::to_string(k);
    }
    return "error unknown command " + c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: camera-sim FOLDER [--fps N]\n");
        return 2;
    }
    const std::string folder = argv[1];
    int fps = 15;
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--fps") fps = std::max(1, std::atoi(argv[i + 1]));
    ::mkdir(folder.c_str(), 0700);
    g_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread server(serve, fps, &stop);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> a = split(line);
        if (a.empty() || a[0][0] == '#') continue;
        if (a[0] == "quit") break;
        std::string answer;
        {
            std::lock_guard<std::mutex> lk(g_m);
            answer = command(folder, a);
        }
        wake();
        std::cout << answer << std::endl;
    }
    stop.store(true);
    wake();
    server.join();
    std::lock_guard<std::mutex> lk(g_m);
    for (Camera& cam : g_cameras) unplug(cam);
    return 0;
}
