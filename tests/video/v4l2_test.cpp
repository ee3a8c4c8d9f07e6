// The V4L2 back end against a scripted driver standing in for the kernel at the back end's
// system calls: which nodes are cameras, which formats count, the exact format check, the
// buffers of mmap streaming, the newest frame and an unplugged camera.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "qv/video.hpp"

using namespace qv::video;

namespace {

// Each test fills a FakeDriver's nodes_ and passes it to make_v4l2_backend, so the back end's
// system calls land on state in memory. open() hands out a descriptor that open_ maps to a node,
// and ioctl() answers capability and format questions from that node. Buffers, queue and streaming
// flag belong to the driver as a whole, so one descriptor at a time can stream. A buffer goes from
// queued_ through fill() to filled_, VIDIOC_DQBUF hands it to the back end, and VIDIOC_QBUF brings
// it back. Tests check what the back end reports and what the driver's containers still hold.
struct FakeFormat {
    uint32_t fourcc;
    uint32_t flags;
    // Width and height pairs, handed out by index; they are ignored when stepwise is set.
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // discrete
    bool stepwise = false;                             // 160x120 .. 1280x960, steps 16 and 8
};

struct FakeNode {
    std::string path, card;
    // The first word speaks for the whole device, the second for this node alone. The second
    // counts only when the first carries V4L2_CAP_DEVICE_CAPS.
    uint32_t capabilities, device_caps;
    std::vector<FakeFormat> formats;
    // What S_FMT answers (0: the format asked, packed).
    uint32_t answer_width = 0, answer_height = 0, answer_line = 0, answer_size = 0;
};

class FakeDriver final : public V4l2System {
public:
    std::vector<FakeNode> nodes_;
    std::map<int, size_t> open_;  // fd -> node
    // Numbers are not reused, so a descriptor that was closed finds no entry in open_ and its
    // ioctl fails with EBADF.
    int next_fd_ = 100;
    // Streaming state of the one streaming fd.
    std::vector<std::vector<uint8_t>> buffers_;
    std::set<uint32_t> queued_;          // with the driver, waiting to be filled
    std::deque<uint32_t> filled_;        // filled, oldest first
    std::map<uint32_t, uint32_t> used_;  // bytes filled
    // Addresses handed out by mmap() and not yet unmapped; an empty set after stop() shows that
    // every mapping was given back.
    std::set<void*> mapped_;
    bool streaming_ = false, gone_ = false;
    unsigned sequence_ = 0;
    int closes_ = 0;

    // The camera fills this many of its queued buffers, each with its sequence number.
    void fill(int n, uint32_t bytes = 153600) {
        // With fewer than n buffers queued the loop ends early, and the missing frames use up no
        // sequence number.
        for (int i = 0; i < n && !queued_.empty(); ++i) {
            // The set is ordered, so the lowest queued index is filled first, whichever was queued
            // first. filled_ then keeps the order of filling.
            uint32_t b = *queued_.begin();
            queued_.erase(queued_.begin());
            // The first byte of the picture tells a test which frame it got. Counting starts at 1
            // and is cut to a byte.
            buffers_[b][0] = static_cast<uint8_t>(++sequence_);
            used_[b] = bytes;
            filled_.push_back(b);
        }
    }

    std::vector<std::string> nodes() override {
        std::vector<std::string> v;
        for (auto& n : nodes_) v.push_back(n.path);
        return v;
    }
    int open(const char* path, int) override {
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].path == path) {
                open_[next_fd_] = i;
                return next_fd_++;
            }
        errno = ENOENT;
        return -1;
    }
    int close(int fd) override {
        ++closes_;
        // erase() returns how many entries went, so a second close of the same descriptor gives
        // -1.
        return open_.erase(fd) ? 0 : -1;
    }
    void* mmap(size_t length, int, off_t offset) override {
        // Undoes the offset that VIDIOC_QUERYBUF gave: 0x20000 is buffer 2. The length has to be
        // the one reported there, or the mapping fails.
        const size_t b = static_cast<size_t>(offset) / 0x10000;
        if (b >= buffers_.size() || length != buffers_[b].size()) return MAP_FAILED;
        mapped_.insert(buffers_[b].data());
        // The mapping is the buffer's own storage, so what fill() writes shows through without a
        // copy.
        return buffers_[b].data();
    }
    int munmap(void* address, size_t) override { return mapped_.erase(address) ? 0 : -1; }
    int poll(pollfd* fds, nfds_t, int) override {
        // Answers at once and ignores the timeout, so a test that expects no frame does not wait.
        // An unplugged camera wins over frames still waiting.
        fds[0].revents = gone_ ? POLLERR : (!filled_.empty() ? POLLIN : 0);
        return fds[0].revents ? 1 : 0;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        auto it = open_.find(fd);
        if (it == open_.end()) return fail(EBADF);
        FakeNode& node = nodes_[it->second];
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            std::memset(c, 0, sizeof *c);
            // Copies at most one byte less than the field holds; after the memset above, even a
            // name that is cut still ends in a zero byte.
            std::memcpy(c->card, node.card.c_str(), std::min(node.card.size(), sizeof c->card - 1));
            c->capabilities = node.capabilities;
            c->device_caps = node.device_caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // EINVAL past the last entry is how a V4L2 enumeration ends: the caller counts the
            // index up until it fails.
            if (d->index >= node.formats.size()) return fail(EINVAL);
            d->pixelformat = node.formats[d->index].fourcc;
            d->flags = node.formats[d->index].flags;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            for (const FakeFormat& f : node.formats) {
                if (f.fourcc != s->pixel_format) continue;
                if (f.stepwise) {
                    // A range is a single answer at index 0, so index 1 already ends the
                    // enumeration.
                    if (s->index > 0) return fail(EINVAL);
                    s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                    // Minimum, maximum and step of the width, then the same three for the height.
                    s->stepwise = {160, 1280, 16, 120, 960, 8};
                    return 0;
                }
                if (s->index >= f.sizes.size()) return fail(EINVAL);
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {f.sizes[s->index].first, f.sizes[s->index].second};
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_S_FMT: {
            auto& p = static_cast<v4l2_format*>(arg)->fmt.pix;
            // Without a scripted width the caller's own width and height stay in place, which
            // reads as a confirmation. A scripted width brings the scripted height with it, so a
            // test sets both.
            if (node.answer_width) {
                p.width = node.answer_width;
                p.height = node.answer_height;
            }
            // Packed means two bytes a pixel here: 320x240 gives lines of 640 bytes and a frame of
            // 153600.
            p.bytesperline = node.answer_line ? node.answer_line : p.width * 2;
            p.sizeimage = node.answer_size ? node.answer_size : p.width * p.height * 2;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // Grants the count asked for unchanged, so the number of buffers a test sees is the
            // back end's choice. The size is fixed at 320x240x2 whatever format was set, so
            // streaming tests use that format.
            buffers_.assign(r->count, std::vector<uint8_t>(153600));
            queued_.clear();
            filled_.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= buffers_.size()) return fail(EINVAL);
            b->length = static_cast<uint32_t>(buffers_[b->index].size());
            // The offset is a token for mmap(), not a place in memory: the steps of 65536 are
            // smaller than the 153600 bytes of a buffer.
            b->m.offset = b->index * 0x10000;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // A buffer that is already queued is refused, so giving the same one back twice shows
            // up as an error.
            if (b->index >= buffers_.size() || queued_.count(b->index)) return fail(EINVAL);
            queued_.insert(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            // Checked before the filled frames, so nothing more can be read once the camera is
            // gone, even if frames were waiting.
            if (gone_) return fail(ENODEV);
            if (filled_.empty()) return fail(EAGAIN);
            auto* b = static_cast<v4l2_buffer*>(arg);
            // Frames come out oldest first, so the back end has to dequeue until EAGAIN to reach
            // the newest. Until it is queued again the index is in neither queued_ nor filled_.
            b->index = filled_.front();
            b->bytesused = used_[b->index];
            filled_.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON: streaming_ = true; return 0;
        case VIDIOC_STREAMOFF: streaming_ = false; return 0;
        // The kernel's usual answer to a request that a driver does not know.
        default: return fail(ENOTTY);
        }
    }

private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
};

const uint32_t kCapStream = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// A node that passes as a camera, with two YUYV sizes. The answer fields stay 0, so VIDIOC_S_FMT
// confirms what is asked until a test changes them.
FakeNode camera(const std::string& path, const std::string& card) {
    return FakeNode{path, card, kCapStream | V4L2_CAP_DEVICE_CAPS, kCapStream,
                    {{V4L2_PIX_FMT_YUYV, 0, {{640, 480}, {320, 240}}}}};
}

TEST(V4l2, OnlyCaptureNodesThatStreamAreListedByCardName) {
    auto drv = std::make_shared<FakeDriver>();
    drv->nodes_ = {
        // A camera's metadata node shares its card's capabilities, not its own.
        {"/dev/video0", "Meta", kCapStream | V4L2_CAP_DEVICE_CAPS, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, {}},
        camera("/dev/video1", "USB Camera: HD"),
        {"/dev/video2", "Read only", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0, {}},
        {"/dev/video3", "Old driver", kCapStream, 0, {}},  // no per-node capabilities
    };
    auto backend = make_v4l2_backend(drv);
    std::vector<DeviceInfo> list = backend->list();
    // The first node falls out by its own device_caps and the third because it cannot stream. The
    // last sets no V4L2_CAP_DEVICE_CAPS, so its capabilities decide and the 0 in device_caps does
    // not count.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "USB Camera: HD");
    EXPECT_EQ(list[0].node, "/dev/video1");
    EXPECT_EQ(list[1].name, "Old driver");
    EXPECT_TRUE(drv->open_.empty());  // every probe closed its node
}

TEST(V4l2, FormatsLeaveOutEmulatedOnesAndShowRanges) {
    auto drv = std::make_shared<FakeDriver>();
    FakeNode n = camera("/dev/video0", "Cam");
    n.formats = {{V4L2_PIX_FMT_MJPEG, 0, {{640, 480}}},
                 {V4L2_PIX_FMT_YUYV, V4L2_FMT_FLAG_EMULATED, {{320, 240}}},
                 {V4L2_PIX_FMT_GREY, 0, {}, true}};
    drv->nodes_ = {n};
    auto backend = make_v4l2_backend(drv);
    int err = 0;
    auto dev = backend->open(backend->list().at(0), &err);
    ASSERT_NE(dev, nullptr);
    // The range appears as its smallest size, 320x240 and its largest size. 320x240 lies on the
    // steps: 160 + 10 * 16 and 120 + 15 * 8. The vectors are compared whole, so the order counts
    // too.
    const std::vector<Format> want = {{kMjpeg, 640, 480},
                                      {V4L2_PIX_FMT_GREY, 160, 120},
                                      {V4L2_PIX_FMT_GREY, 320, 240},
                                      {V4L2_PIX_FMT_GREY, 1280, 960}};
    EXPECT_EQ(dev->formats(), want);
    dev.reset();
    EXPECT_TRUE(drv->open_.empty());
}

TEST(V4l2, FormatOnlyWhenTheDriverConfirmsItExactly) {
    // The first two refused answers agree with themselves (244 lines of 640 bytes are 156160, 240
    // lines of 614 are 147360), so only a comparison with the request exposes them. The last is 64
    // bytes over 153600.
    struct Case {
        uint32_t w, h, line, size;
        bool accepted;
    } cases[] = {
        {0, 0, 0, 0, true},                  // the format asked, packed
        {320, 244, 640, 156160, false},      // another height
        {320, 240, 614, 147360, false},      // lines of another length
        {320, 240, 640, 153664, false},      // frames with more bytes
    };
    for (const auto& c : cases) {
        // Names the failing case in one number: height 244 with lines of 640 shows as 2440640.
        SCOPED_TRACE(c.h * 10000 + c.line);
        auto drv = std::make_shared<FakeDriver>();
        FakeNode n = camera("/dev/video0", "Cam");
        n.answer_width = c.w;
        n.answer_height = c.h;
        n.answer_line = c.line;
        n.answer_size = c.size;
        drv->nodes_ = {n};
        int err = 0;
        // The back end is a temporary that ends with this statement, so the device has to work
        // without it.
        auto dev = make_v4l2_backend(drv)->open(DeviceInfo{"Cam", "/dev/video0"}, &err);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->set_format(Format{kYuyv, 320, 240}, &err), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(err, EINVAL);
        }
    }
}

TEST(V4l2, NewestFrameTakenOlderOnesGivenBackThenUnplugged) {
    auto drv = std::make_shared<FakeDriver>();
    drv->nodes_ = {camera("/dev/video0", "Cam")};
    int err = 0;
    auto dev = make_v4l2_backend(drv)->open(DeviceInfo{"Cam", "/dev/video0"}, &err);
    ASSERT_TRUE(dev->set_format(Format{kYuyv, 320, 240}, &err));
    ASSERT_TRUE(dev->start(&err));
    EXPECT_TRUE(drv->streaming_);
    // start() has queued and mapped all its buffers before the first frame arrives.
    EXPECT_EQ(drv->queued_.size(), 4u);
    EXPECT_EQ(drv->mapped_.size(), 4u);

    FrameView f;
    EXPECT_EQ(dev->take_newest(std::chrono::milliseconds(10), &f), Take::None);
    // Three frames are ready: the newest is taken, the two before it go back unread.
    drv->fill(3);
    ASSERT_EQ(dev->take_newest(std::chrono::milliseconds(10), &f), Take::Frame);
    // Buffers 0, 1 and 2 got frames 1, 2 and 3. Buffer 2 is held; 0 and 1 went back to join 3 in
    // the queue.
    EXPECT_EQ(f.data[0], 3);
    EXPECT_EQ(f.size, 153600u);
    EXPECT_EQ(drv->queued_.size(), 3u);  // all but the one held
    // A newer frame replaces it, and the one held goes back.
    drv->fill(1, 1000);
    ASSERT_EQ(dev->take_newest(std::chrono::milliseconds(10), &f), Take::Frame);
    // Frame 4 went into buffer 0, the lowest one queued. Taking it released buffer 2, which leaves
    // 1, 2 and 3 queued.
    EXPECT_EQ(f.data[0], 4);
    EXPECT_EQ(f.size, 1000u);  // the size the driver filled, whatever it is
    EXPECT_EQ(drv->queued_.size(), 3u);

    drv->gone_ = true;
    EXPECT_EQ(dev->take_newest(std::chrono::milliseconds(10), &f), Take::Gone);
    // Losing the camera does not clean up by itself: stop() still has to end streaming and unmap,
    // and the descriptor stays open until the device is destroyed.
    dev->stop();
    EXPECT_FALSE(drv->streaming_);
    EXPECT_TRUE(drv->mapped_.empty());
    dev.reset();
    EXPECT_TRUE(drv->open_.empty());
}

}  // namespace
