#pragma once
// Video capture: the input devices listed by name in a stable order, one opened, its formats
// listed and one set, frames streamed, and the newest frame taken. Two back ends: V4L2 with
// mmap streaming (no format emulation, so a camera without a mode is seen to lack it) and the
// camera simulator's sockets (qv/video/socket_protocol.hpp), chosen by QV_CAMERA_SIM.
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::video {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kYuyv = fourcc('Y', 'U', 'Y', 'V');  // packed 4:2:2, Y0 U Y1 V
constexpr uint32_t kMjpeg = fourcc('M', 'J', 'P', 'G');

struct Format {
    uint32_t fourcc = 0;
    uint32_t width = 0, height = 0;
    bool operator==(const Format&) const = default;
};

// Bytes of a line and of a frame for a packed format (0 when the format has no fixed size).
uint32_t packed_line_bytes(const Format& f);
uint32_t packed_frame_bytes(const Format& f);

struct DeviceInfo {
    std::string name;  // the driver's card name: the device's friendly name
    std::string node;  // what open() takes
};

// A frame held by the device until the next take or stop.
struct FrameView {
    const uint8_t* data = nullptr;
    size_t size = 0;  // bytes the driver filled
};

enum class Take {
    Frame,   // a frame newer than the one before
    None,    // nothing new within the wait
    Gone,    // the device was unplugged (ENODEV): nothing more will come
    Failed,  // the stream broke for another reason
};

class Device {
public:
    virtual ~Device() = default;
    // The formats the device offers, each frame size on its own.
    virtual std::vector<Format> formats() = 0;
    // Sets the format. True only when the driver confirms exactly this format, and for a
    // packed format exactly its line and frame sizes; otherwise *error says why (EINVAL for
    // a driver that answered another format).
    virtual bool set_format(const Format& format, int* error) = 0;
    virtual bool start(int* error) = 0;
    virtual void stop() = 0;
    // Waits up to `timeout` (real time) for a frame newer than the last one taken and takes
    // the newest one ready: older ones are given back to the driver unread, so the caller
    // never works through a backlog. The frame stays valid until the next take or stop.
    virtual Take take_newest(std::chrono::milliseconds timeout, FrameView* frame) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // The capture devices present, in a stable order (V4L2: by node number).
    virtual std::vector<DeviceInfo> list() = 0;
    virtual std::unique_ptr<Device> open(const DeviceInfo& device, int* error) = 0;
};

// The system calls the V4L2 back end makes, so that a test can stand a scripted driver in
// for the kernel. The default makes the real calls on /dev/video<N>.
class V4l2System {
public:
    virtual ~V4l2System() = default;
    virtual std::vector<std::string> nodes();  // the video nodes, in number order
    virtual int open(const char* path, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual void* mmap(size_t length, int fd, off_t offset);  // MAP_FAILED on failure
    virtual int munmap(void* address, size_t length);
    virtual int poll(pollfd* fds, nfds_t count, int timeout_ms);
};

std::unique_ptr<Backend> make_v4l2_backend(std::shared_ptr<V4l2System> system = nullptr);
// The simulator's cameras, one socket each in the folder.
std::unique_ptr<Backend> make_socket_backend(std::string folder);
// QV_CAMERA_SIM set: the simulator in that folder; otherwise V4L2.
std::unique_ptr<Backend> make_system_backend();

}  // namespace qv::video
