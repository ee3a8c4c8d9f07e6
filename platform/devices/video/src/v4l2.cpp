// The V4L2 back end: capture nodes listed by their capabilities, formats from the driver's
// own lists (emulated formats left out), mmap streaming with four buffers, and the newest
// frame taken by draining every buffer that is ready.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qv/video.hpp"

namespace qv::video {

// Two bytes per pixel: a kYuyv line of 640 pixels is 1280 bytes, and 480 such lines make a frame
// of 614400. The set_format methods take 0 as "nothing to compare".
uint32_t packed_line_bytes(const Format& f) { return f.fourcc == kYuyv ? f.width * 2 : 0; }
uint32_t packed_frame_bytes(const Format& f) { return f.fourcc == kYuyv ? f.width * f.height * 2 : 0; }

// Takes only "video" followed by a whole number, so "video" alone and "video1a" are left out.
// Sorting by the number puts video2 before video10. If /dev cannot be read the list is empty.
std::vector<std::string> V4l2System::nodes() {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* d = ::opendir("/dev")) {
        while (dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (std::strncmp(n, "video", 5) != 0 || !n[5]) continue;
            char* end = nullptr;
            long number = std::strtol(n + 5, &end, 10);
            if (*end || number < 0) continue;
            found.emplace_back(number, std::string("/dev/") + n);
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}
int V4l2System::open(const char* path, int flags) { return ::open(path, flags); }
int V4l2System::close(int fd) { return ::close(fd); }
// Repeats interrupted calls, so callers need not handle EINTR from an ioctl.
int V4l2System::ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}
// MAP_SHARED makes the driver's own buffer visible; a private mapping would not be sure to show
// later frames.
void* V4l2System::mmap(size_t length, int fd, off_t offset) {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}
int V4l2System::munmap(void* address, size_t length) { return ::munmap(address, length); }
int V4l2System::poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

namespace {

// The number asked for. The driver may grant another one in req.count, and start goes by that.
constexpr unsigned kBuffers = 4;

// Owns the descriptor and the mapped buffers. An index into maps_ is also the driver's buffer
// index, because start maps the buffers in index order. While streaming, a buffer is either with
// the driver or taken out by take_newest, which keeps at most one, held_, between calls.
class V4l2Device final : public Device {
public:
    V4l2Device(std::shared_ptr<V4l2System> sys, int fd) : sys_(std::move(sys)), fd_(fd) {}
    ~V4l2Device() override {
        // Has to come before the close, since stopping and freeing the buffers both need the open
        // descriptor.
        stop();
        sys_->close(fd_);
    }

    std::vector<Format> formats() override {
        std::vector<Format> out;
        // The driver ends each list by failing for the index after the last entry; 256 bounds the
        // loop for one that never does.
        for (uint32_t i = 0; i < 256; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (sys_->ioctl(fd_, VIDIOC_ENUM_FMT, &d) < 0) break;
            // A format the library side would convert to is not the camera's.
            if (d.flags & V4L2_FMT_FLAG_EMULATED) continue;
            for (uint32_t k = 0; k < 256; ++k) {
                v4l2_frmsizeenum s{};
                s.index = k;
                s.pixel_format = d.pixelformat;
                if (sys_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
                if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    out.push_back(Format{d.pixelformat, s.discrete.width, s.discrete.height});
                    continue;
                }
                // A range: its two ends, and the 320 x 240 that scanning asks for when the
                // range holds it.
                const auto& w = s.stepwise;
                out.push_back(Format{d.pixelformat, w.min_width, w.min_height});
                // Tells whether v lies in the range and on its grid. From 160 in steps of 32, 320
                // fits because 160 % 32 is 0; in steps of 48 it does not, as 160 % 48 is 16. A
                // step of 0 or 1 skips the modulo, which also avoids dividing by zero.
                auto holds = [](uint32_t v, uint32_t lo, uint32_t hi, uint32_t step) {
                    return v >= lo && v <= hi && (step <= 1 || (v - lo) % step == 0);
                };
                if (holds(320, w.min_width, w.max_width, w.step_width) &&
                    holds(240, w.min_height, w.max_height, w.step_height))
                    out.push_back(Format{d.pixelformat, 320, 240});
                out.push_back(Format{d.pixelformat, w.max_width, w.max_height});
                // A range is described by a single entry, so there is no further index to ask for.
                break;
            }
        }
        return out;
    }

    bool set_format(const Format& f, int* error) override {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = f.width;
        fmt.fmt.pix.height = f.height;
        fmt.fmt.pix.pixelformat = f.fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver writes what it really set back into fmt, and the comparison below reads that
        // answer, not the request.
        if (sys_->ioctl(fd_, VIDIOC_S_FMT, &fmt) < 0) {
            *error = errno;
            return false;
        }
        // Drivers adjust what they cannot do instead of failing: only the exact answer counts.
        const auto& p = fmt.fmt.pix;
        bool exact = p.pixelformat == f.fourcc && p.width == f.width && p.height == f.height;
        if (exact && packed_frame_bytes(f) != 0)
            exact = p.bytesperline == packed_line_bytes(f) && p.sizeimage == packed_frame_bytes(f);
        if (!exact) {
            *error = EINVAL;
            return false;
        }
        return true;
    }

    // Requests the buffers, then maps and queues each one, and only then turns streaming on, so
    // the driver has buffers to fill from the first frame. A second start while streaming changes
    // nothing.
    bool start(int* error) override {
        if (streaming_) return true;
        v4l2_requestbuffers req{};
        req.count = kBuffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (sys_->ioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) {
            *error = req.count == 0 ? ENOMEM : errno;
            return false;
        }
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.index = i;
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            // QUERYBUF fills in the length and offset that mmap needs, and the same b is then
            // queued.
            if (sys_->ioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return fail_start(error, errno);
            void* m = sys_->mmap(b.length, fd_, b.m.offset);
            if (m == MAP_FAILED) return fail_start(error, errno);
            // Recorded before the buffer is queued, so that a failure in QBUF still gets it
            // unmapped.
            maps_.push_back(Map{static_cast<uint8_t*>(m), b.length});
            if (sys_->ioctl(fd_, VIDIOC_QBUF, &b) < 0) return fail_start(error, errno);
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (sys_->ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail_start(error, errno);
        streaming_ = true;
        return true;
    }

    // STREAMOFF takes the buffers away from the driver before they are unmapped. With nothing
    // streaming and nothing mapped this makes no system call, so the destructor can run it after
    // an earlier stop.
    void stop() override {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            sys_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        release_buffers();
    }

    Take take_newest(std::chrono::milliseconds timeout, FrameView* frame) override {
        if (!streaming_) return Take::Failed;
        pollfd p{fd_, POLLIN, 0};
        int r = sys_->poll(&p, 1, static_cast<int>(timeout.count()));
        // A signal ends the wait early and counts as no new frame.
        if (r < 0) return errno == EINTR ? Take::None : Take::Failed;
        if (r == 0) return Take::None;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // An unplugged camera reports an error on the node; DQBUF tells which.
            v4l2_buffer b = blank_buffer();
            if (sys_->ioctl(fd_, VIDIOC_DQBUF, &b) == 0) {
                requeue(b.index);
                return Take::None;
            }
            return errno == ENODEV ? Take::Gone : Take::Failed;
        }
        // Everything ready, newest last: all but the newest go back to the driver unread.
        int newest = -1;
        uint32_t newest_used = 0;
        // With buffers 1, 2 and 3 ready, 1 goes back when 2 comes out, 2 goes back when 3 does,
        // and 3 is the frame returned.
        for (;;) {
            v4l2_buffer b = blank_buffer();
            if (sys_->ioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
                // The empty queue is the normal way out. It depends on the node being opened with
                // O_NONBLOCK; otherwise DQBUF would wait here for another frame.
                if (errno == EAGAIN) break;
                if (newest >= 0) requeue(static_cast<uint32_t>(newest));
                return errno == ENODEV ? Take::Gone : Take::Failed;
            }
            // A frame marked as damaged goes back unread. An index outside maps_ names no buffer
            // of ours, so it is neither read nor queued again.
            if (b.index >= maps_.size() || (b.flags & V4L2_BUF_FLAG_ERROR)) {
                if (b.index < maps_.size()) requeue(b.index);
                continue;
            }
            if (newest >= 0) requeue(static_cast<uint32_t>(newest));
            newest = static_cast<int>(b.index);
            // Cut to the mapped length, so that a larger count from the driver cannot lead a
            // reader past the mapping.
            newest_used = std::min<uint32_t>(b.bytesused, maps_[b.index].length);
        }
        // held_ keeps its buffer in this case; it goes back when a newer frame comes or the
        // buffers are released.
        if (newest < 0) return Take::None;
        // The frame handed out before goes back now that a newer one replaces it.
        if (held_ >= 0) requeue(static_cast<uint32_t>(held_));
        // With four buffers granted, the one held here leaves three for the driver to fill.
        held_ = newest;
        frame->data = maps_[static_cast<size_t>(newest)].data;
        frame->size = newest_used;
        return Take::Frame;
    }

private:
    struct Map {
        uint8_t* data;
        size_t length;
    };
    static v4l2_buffer blank_buffer() {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        return b;
    }
    void requeue(uint32_t index) {
        v4l2_buffer b = blank_buffer();
        b.index = index;
        sys_->ioctl(fd_, VIDIOC_QBUF, &b);
    }
    // Takes the code as an argument so that errno is read before release_buffers makes calls that
    // may change it.
    bool fail_start(int* error, int e) {
        *error = e;
        release_buffers();
        return false;
    }
    // Unmaps first, because a driver may refuse to free buffers that are still mapped; the request
    // for 0 buffers then frees them. held_ is reset since its index no longer names a buffer.
    void release_buffers() {
        for (const Map& m : maps_) sys_->munmap(m.data, m.length);
        if (!maps_.empty()) {
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            sys_->ioctl(fd_, VIDIOC_REQBUFS, &req);
        }
        maps_.clear();
        held_ = -1;
    }

    std::shared_ptr<V4l2System> sys_;
    int fd_;
    std::vector<Map> maps_;
    int held_ = -1;
    bool streaming_ = false;
};

class V4l2Backend final : public Backend {
public:
    explicit V4l2Backend(std::shared_ptr<V4l2System> sys) : sys_(std::move(sys)) {}

    std::vector<DeviceInfo> list() override {
        std::vector<DeviceInfo> out;
        for (const std::string& node : sys_->nodes()) {
            int fd = sys_->open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            // A node that cannot be opened, for lack of permission for example, is left out
            // without an error.
            if (fd < 0) continue;
            v4l2_capability cap{};
            if (sys_->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                // The node's own capabilities: a camera's metadata node shares the card's.
                const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                    // The card name may fill its whole array with no terminating zero, so its
                    // length is bounded by the array size.
                    const char* card = reinterpret_cast<const char*>(cap.card);
                    out.push_back(DeviceInfo{std::string(card, strnlen(card, sizeof cap.card)), node});
                }
            }
            sys_->close(fd);
        }
        return out;
    }

    std::unique_ptr<Device> open(const DeviceInfo& device, int* error) override {
        // O_NONBLOCK is what lets take_newest drain the queue without blocking.
        int fd = sys_->open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        // The device shares the system object, so it can outlive the back end that opened it.
        return std::make_unique<V4l2Device>(sys_, fd);
    }

private:
    std::shared_ptr<V4l2System> sys_;
};

}  // namespace

std::unique_ptr<Backend> make_v4l2_backend(std::shared_ptr<V4l2System> system) {
    if (!system) system = std::make_shared<V4l2System>();
    return std::make_unique<V4l2Backend>(std::move(system));
}

}  // namespace qv::video
