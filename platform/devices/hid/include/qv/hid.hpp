#pragma once
// HID interfaces for the line box: list the interfaces with their identity, open one, and
// exchange reports with time limits. Two back ends: Linux hidraw, and a socket back end
// that reaches a simulated box in another process (QV_LINEBOX_SIM).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::hid {

using Report = std::array<uint8_t, 8>;  // [0] = report id

enum class IoStatus { Ok, Timeout, Disconnected, Interrupted, Failed, Extra };
struct IoResult {
    IoStatus status = IoStatus::Failed;
    int sys_error = 0;  // errno, for the log
    size_t bytes = 0;
};

using Usage = std::pair<uint16_t, uint16_t>;  // usage page, usage

struct HidInterfaceInfo {
    std::string path;
    int index = -1;  // the hidraw minor, or the simulator's slot: unique among present interfaces
    uint16_t vendor_id = 0, product_id = 0;
    std::vector<Usage> top_usages;
};

class IHidConnection {
public:
    virtual ~IHidConnection() = default;
    // timeout_ms < 0: until done, unplugged or closed.
    virtual IoResult write(const uint8_t* report, size_t len, int timeout_ms) = 0;
    // timeout_ms < 0: until a report, unplug, interrupt() or close(). When extra_fd >= 0 and
    // it becomes readable first, the result is Extra (nothing is read from the box).
    virtual IoResult read(uint8_t* buf, size_t cap, int timeout_ms, int extra_fd = -1) = 0;
    // Sticky wake of the next (or current) read, which answers Interrupted. Writes go on.
    virtual void interrupt() = 0;
    // For an owner that is going: a write in flight stops waiting and answers Interrupted,
    // and so does every later write, until close(). A hidraw write already handed to the
    // kernel still ends within the kernel's own timeout. Reads are not affected.
    virtual void abort_writes() = 0;
    // Idempotent; calls in flight return.
    virtual void close() = 0;
};

class IHidBus {
public:
    virtual ~IHidBus() = default;
    virtual std::vector<HidInterfaceInfo> list() = 0;  // ascending index
    virtual std::unique_ptr<IHidConnection> open(const std::string& path, int* sys_error) = 0;
};

// Top-level Application collections of a report descriptor, in order. nullopt when the
// descriptor is malformed (truncated item, unbalanced collections); long items are skipped.
std::optional<std::vector<Usage>> top_level_usages(const uint8_t* desc, size_t len);

// hidraw: interfaces from <sysfs_root>/class/hidraw/hidrawN/device/{uevent,report_descriptor},
// nodes <dev_root>/hidrawN. Reads are bounded by poll(). Writes are synchronous in the kernel:
// for a USB box they end within the kernel's own USB timeout (about 5 s), not within the
// time limit given here, which only bounds the wait for the node to become writable.
class HidrawBus : public IHidBus {
public:
    explicit HidrawBus(std::string sysfs_root = "/sys", std::string dev_root = "/dev");
    std::vector<HidInterfaceInfo> list() override;
    std::unique_ptr<IHidConnection> open(const std::string& path, int* sys_error) override;

private:
    std::string sysfs_, dev_;
};

// The hidraw I/O on any file descriptor (tests hand in one end of a socketpair). Takes
// ownership of fd.
std::unique_ptr<IHidConnection> make_fd_connection(int fd);

// The socket back end: the folder of a simulator's interface sockets.
class SocketBus : public IHidBus {
public:
    explicit SocketBus(std::string folder);
    std::vector<HidInterfaceInfo> list() override;
    std::unique_ptr<IHidConnection> open(const std::string& path, int* sys_error) override;

private:
    std::string folder_;
};

// The bus the library uses: the simulator's when QV_LINEBOX_SIM names a folder, else hidraw.
std::unique_ptr<IHidBus> make_default_bus();

}  // namespace qv::hid
