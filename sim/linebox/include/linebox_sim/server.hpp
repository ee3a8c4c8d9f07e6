#pragma once
// Serves simulated HID interfaces (line boxes and plain other devices) on the socket
// protocol of qv/hid/socket_protocol.hpp, in a folder of its own. Used in-process by tests
// and by the linebox-sim program.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linebox_sim/sim_box.hpp"

namespace linebox_sim {

class SimServer {
public:
    explicit SimServer(std::string folder);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    const std::string& folder() const { return folder_; }

    // A line box in the given slot (-1: the lowest free one), plugged in. Returns the slot.
    int add_box(BoxConfig cfg = {}, int slot = -1);
    // Another HID device (e.g. a keyboard, or the box's ids with another usage).
    int add_interface(uint16_t vendor_id, uint16_t product_id, std::vector<Usage> usages, int slot = -1);
    SimLineBox& box(int slot);
    bool has_slot(int slot) const;

    void unplug(int slot);
    void plug(int slot);
    bool plugged(int slot) const;
    int connections(int slot) const;  // open connections that are not listing probes

    // Input reports, to every connection of the slot.
    void send(int slot, const Report& r);
    void line(int slot, uint8_t code) { send(slot, SimLineBox::line_report(code)); }
    void tick(int slot, int n);
    // Each burst: ringing for on_ms, then idle for off_ms, in 100 ms ticks.
    void ring(int slot, int bursts, int on_ms, int off_ms);
    // A voltage report ("03 v 10"), as the box sends after a 0x70 while reports are on.
    void send_voltage(int slot, uint8_t v) { send(slot, Report{3, v, 0x10, 0, 0, 0, 0, 0}); }

    // The box's own clock: a tick every period_ms of real time until stopped (demos and
    // plug-in-level tests; state-machine tests send ticks themselves).
    void start_ticker(int slot, int period_ms = 100);
    void stop_ticker();

    // True once every input report sent to the slot's connections was taken by the host and
    // its reader is waiting again (real-time limit in ms).
    bool wait_consumed(int slot, int timeout_ms = 5000);

private:
    struct Conn;
    struct Slot;
    void serve();
    void listen_slot(Slot& s);
    void drop_slot_connections(Slot& s);
    void wake();
    Slot* find(int slot) const;
    int free_slot() const;

    std::string folder_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Slot>> slots_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex ticker_m_;
    std::condition_variable ticker_cv_;
    bool ticker_stop_ = false;
    std::thread ticker_;
};

}  // namespace linebox_sim
