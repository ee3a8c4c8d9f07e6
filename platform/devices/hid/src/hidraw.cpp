#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hid_util.hpp"
#include "qv/hid.hpp"

namespace qv::hid {
namespace {

std::optional<std::string> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// "HID_ID=0003:000004D9:00002832" -> vendor, product.
bool parse_hid_id(const std::string& uevent, uint16_t* vid, uint16_t* pid) {
    std::istringstream in(uevent);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("HID_ID=", 0) != 0) continue;
        unsigned bus = 0, v = 0, p = 0;
        if (std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &v, &p) != 3) return false;
        *vid = static_cast<uint16_t>(v);
        *pid = static_cast<uint16_t>(p);
        return true;
    }
    return false;
}

// I/O on one descriptor: poll() for the limits, an eventfd for interrupt() and close().
class FdConnection final : public IHidConnection {
public:
    explicit FdConnection(int fd) : fd_(fd), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FdConnection() override {
        close();
        if (fd_ >= 0) ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
    }

    IoResult write(const uint8_t* report, size_t len, int timeout_ms) override {
        if (closed_) return {IoStatus::Disconnected, ENODEV, 0};
        Deadline dl(timeout_ms);
        for (;;) {
            if (writes_aborted_) return {IoStatus::Interrupted, EINTR, 0};
            // Slices, so that close() and abort_writes() are seen; the wake fd belongs to the readers.
            pollfd p[1] = {{fd_, POLLOUT, 0}};
            int left = dl.real_ms_left();
            int r = ::poll(p, 1, left < 0 || left > 50 ? 50 : left);
            if (r < 0) {
                if (errno == EINTR) continue;
                return {IoStatus::Failed, errno, 0};
            }
            if (closed_) return {IoStatus::Disconnected, ENODEV, 0};
            if (writes_aborted_) return {IoStatus::Interrupted, EINTR, 0};
            if (r == 0) {
                if (dl.expired()) return {IoStatus::Timeout, ETIMEDOUT, 0};
                continue;
            }
            if (p[0].revents & (POLLHUP | POLLERR)) return {IoStatus::Disconnected, ENODEV, 0};
            if (p[0].revents & POLLNVAL) return {IoStatus::Failed, EBADF, 0};
            if (!(p[0].revents & POLLOUT)) continue;
            // hidraw completes the transfer inside write(): bounded by the kernel's USB timeout.
            ssize_t n = ::write(fd_, report, len);
            if (n >= 0) return {IoStatus::Ok, 0, static_cast<size_t>(n)};
            if (errno == EINTR || errno == EAGAIN) continue;
            return {is_gone(errno) ? IoStatus::Disconnected : IoStatus::Failed, errno, 0};
        }
    }

    IoResult read(uint8_t* buf, size_t cap, int timeout_ms, int extra_fd) override {
        Deadline dl(timeout_ms);
        for (;;) {
            if (closed_) return {IoStatus::Disconnected, ENODEV, 0};
            if (interrupted_.exchange(false)) {
                drain();
                return {IoStatus::Interrupted, EINTR, 0};
            }
            pollfd p[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {extra_fd, POLLIN, 0}};
            int r = ::poll(p, extra_fd >= 0 ? 3 : 2, dl.real_ms_left());
            if (r < 0) {
                if (errno == EINTR) continue;
                return {IoStatus::Failed, errno, 0};
            }
            if (closed_) return {IoStatus::Disconnected, ENODEV, 0};
            if (r == 0) return {IoStatus::Timeout, ETIMEDOUT, 0};
            if (p[1].revents & POLLIN) {
                drain();
                if (interrupted_.exchange(false)) return {IoStatus::Interrupted, EINTR, 0};
                continue;
            }
            if (p[0].revents & POLLIN) {
                ssize_t n = ::read(fd_, buf, cap);
                if (n > 0) return {IoStatus::Ok, 0, static_cast<size_t>(n)};
                if (n == 0) return {IoStatus::Disconnected, ENODEV, 0};  // the peer end is gone
                if (errno == EINTR || errno == EAGAIN) continue;
                return {is_gone(errno) ? IoStatus::Disconnected : IoStatus::Failed, errno, 0};
            }
            if (p[0].revents & (POLLHUP | POLLERR)) return {IoStatus::Disconnected, ENODEV, 0};
            if (p[0].revents & POLLNVAL) return {IoStatus::Failed, EBADF, 0};
            if (extra_fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) return {IoStatus::Extra, 0, 0};
        }
    }

    void interrupt() override {
        interrupted_ = true;
        poke();
    }

    void abort_writes() override { writes_aborted_ = true; }

    void close() override {
        closed_ = true;
        poke();
    }

private:
    static bool is_gone(int e) { return e == EIO || e == ENODEV || e == EPIPE || e == ECONNRESET || e == ENXIO; }
    void poke() {
        uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }
    void drain() {
        uint64_t v;
        if (wake_ >= 0) (void)!::read(wake_, &v, sizeof v);
        if (closed_) poke();  // keep other waiters awake once closed
    }

    int fd_;
    int wake_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> writes_aborted_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<IHidConnection> make_fd_connection(int fd) {
    // Non-blocking, so that two readers racing for one report never block past their limit.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    return std::make_unique<FdConnection>(fd);
}

HidrawBus::HidrawBus(std::string sysfs_root, std::string dev_root)
    : sysfs_(std::move(sysfs_root)), dev_(std::move(dev_root)) {}

std::vector<HidInterfaceInfo> HidrawBus::list() {
    std::vector<HidInterfaceInfo> out;
    std::string cls = sysfs_ + "/class/hidraw";
    DIR* d = opendir(cls.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "hidraw", 6) == 0 && e->d_name[6] >= '0' && e->d_name[6] <= '9')
            names.push_back(e->d_name);
    }
    closedir(d);
    for (const auto& n : names) {
        HidInterfaceInfo info;
        char* end = nullptr;
        long minor = std::strtol(n.c_str() + 6, &end, 10);
        if (*end != '\0' || minor < 0 || minor > 1000000) continue;
        info.index = static_cast<int>(minor);
        info.path = dev_ + "/" + n;
        auto uevent = slurp(cls + "/" + n + "/device/uevent");
        if (!uevent || !parse_hid_id(*uevent, &info.vendor_id, &info.product_id)) continue;
        if (auto desc = slurp(cls + "/" + n + "/device/report_descriptor")) {
            auto u = top_level_usages(reinterpret_cast<const uint8_t*>(desc->data()), desc->size());
            if (u) info.top_usages = *u;
        }
        out.push_back(std::move(info));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return out;
}

std::unique_ptr<IHidConnection> HidrawBus::open(const std::string& path, int* sys_error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (sys_error) *sys_error = errno;
        return nullptr;
    }
    if (sys_error) *sys_error = 0;
    return make_fd_connection(fd);
}

std::unique_ptr<IHidBus> make_default_bus() {
    const char* sim = std::getenv("QV_LINEBOX_SIM");
    if (sim && *sim) return std::make_unique<SocketBus>(sim);
    return std::make_unique<HidrawBus>();
}

}  // namespace qv::hid
