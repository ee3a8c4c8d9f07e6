#pragma once
// The device manager: eight device slots, the search thread that opens every line box it
// finds in a free slot, the per-box calls routed by handle, one event callback for all
// boxes, and closing and reopening the boxes around a system suspend.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "harlo_tlink.h"
#include "linebox/core/usb_hid.hpp"
#include "linebox/device/tlink_device.hpp"

namespace tlink {

// What the exported functions call. Every operation may throw; the exports contain it.
class IManager {
public:
    virtual ~IManager() = default;
    virtual int32_t get_work_mode() = 0;
    virtual int32_t set_work_mode(int32_t mode) = 0;
    virtual int32_t open(TLINK_EVENT_CALLBACK callback) = 0;
    virtual void close() = 0;
    virtual int32_t check_coder(int32_t coder) = 0;
    virtual int32_t get_line_state(int32_t h) = 0;
    virtual int32_t record_file(int32_t h, const char* path, int32_t coder) = 0;
    virtual int32_t record_stream(int32_t h, int32_t coder) = 0;
    virtual int32_t stop_record(int32_t h) = 0;
    virtual int32_t set_volume(int32_t h, int32_t v) = 0;
    virtual int32_t set_speaker_volume(int32_t h, int32_t v) = 0;
    virtual int32_t get_hang_threshold(int32_t h) = 0;
    virtual int32_t set_hang_threshold(int32_t h, int32_t v) = 0;
    virtual int32_t get_hookoff_threshold(int32_t h) = 0;
    virtual int32_t set_hookoff_threshold(int32_t h, int32_t v) = 0;
    virtual int32_t stop_read_line_voltage(int32_t h) = 0;
    virtual int32_t start_read_line_voltage(int32_t h) = 0;
    virtual int32_t get_device_versionnum(int32_t h, float* version) = 0;
    virtual int32_t play_file(int32_t h, const char* path) = 0;
    virtual int32_t stop_play(int32_t h) = 0;
    virtual int32_t play_pause(int32_t h) = 0;
    virtual int32_t close_agc(int32_t h, uint8_t flag) = 0;
    virtual int32_t send_dtmf(int32_t h, const char* digits) = 0;
    virtual int32_t read_eeprom(int32_t h, uint8_t address, uint8_t* buffer, int32_t length) = 0;
    virtual int32_t read_eepromEx(int32_t h, uint8_t address, uint8_t* buffer, int32_t length) = 0;
    virtual int32_t write_eeprom(int32_t h, uint8_t address, const uint8_t* data, int32_t length) = 0;
    virtual int32_t set_busy_info(int32_t h, const int32_t settings[8]) = 0;
};

// Power notices in place of the window-message hook: a source calls the function it was
// started with for every suspend (4) and resume (18) of the system.
constexpr int kPowerSuspend = 4;
constexpr int kPowerResume = 18;
class IPowerSource {
public:
    virtual ~IPowerSource() = default;
    virtual void start(std::function<void(int event)> notify) = 0;
    virtual void stop() = 0;  // when it returns, notify is not running and is not called again
};
// The source a manager installs at open (none by default: no power handling).
void set_power_source(std::shared_ptr<IPowerSource> source);
std::shared_ptr<IPowerSource> power_source();

struct ManagerTiming {
    int search_interval_ms = 1000;  // simulated ms between search passes
    int callback_wait_ms = 5000;    // real ms close waits for callbacks in flight
};
ManagerTiming& manager_timing();

// True on a thread that is inside the event callback of this library.
bool in_event_callback();

class TLinkManager : public IManager, public HidDeviceSearcher {
public:
    static constexpr int kSlots = 8;

    explicit TLinkManager(CaptureKind kind = CaptureKind::endpoint, std::shared_ptr<IHidBus> bus = nullptr,
                          qv::audio::Port* port = nullptr);
    ~TLinkManager() override;

    int32_t get_work_mode() override { return work_mode_.load(); }
    int32_t set_work_mode(int32_t mode) override;
    int32_t open(TLINK_EVENT_CALLBACK callback) override;
    void close() override;
    int32_t check_coder(int32_t coder) override;
    int32_t get_line_state(int32_t h) override;
    int32_t record_file(int32_t h, const char* path, int32_t coder) override;
    int32_t record_stream(int32_t h, int32_t coder) override;
    int32_t stop_record(int32_t h) override;
    int32_t set_volume(int32_t h, int32_t v) override;
    int32_t set_speaker_volume(int32_t h, int32_t v) override;
    int32_t get_hang_threshold(int32_t h) override;
    int32_t set_hang_threshold(int32_t h, int32_t v) override;
    int32_t get_hookoff_threshold(int32_t h) override;
    int32_t set_hookoff_threshold(int32_t h, int32_t v) override;
    int32_t stop_read_line_voltage(int32_t h) override;
    int32_t start_read_line_voltage(int32_t h) override;
    int32_t get_device_versionnum(int32_t h, float* version) override;
    int32_t play_file(int32_t h, const char* path) override;
    int32_t stop_play(int32_t h) override;
    int32_t play_pause(int32_t h) override;
    int32_t close_agc(int32_t h, uint8_t flag) override;
    int32_t send_dtmf(int32_t h, const char* digits) override;
    int32_t read_eeprom(int32_t h, uint8_t address, uint8_t* buffer, int32_t length) override;
    int32_t read_eepromEx(int32_t h, uint8_t address, uint8_t* buffer, int32_t length) override;
    int32_t write_eeprom(int32_t h, uint8_t address, const uint8_t* data, int32_t length) override;
    int32_t set_busy_info(int32_t h, const int32_t settings[8]) override;

    // Closes every box and lets search passes open none (8, the slots closed), until resumed.
    int32_t suspend_search();
    void resume_search();
    // A power notice (kPowerSuspend, kPowerResume) from the source started at open.
    void on_power_broadcast(int event);

    bool handle_found_hid_device(const std::string& path, std::unique_ptr<IHidConnection> conn, int index) override;
    void fire_event(int32_t handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4);

    // For tests: the device in a slot, and whether the search thread runs.
    TLinkDevice& device(int slot);
    bool searching() const { return search_running_.load(); }

private:
    class CUsbBoxDevice;
    enum class ModeRule { any, only2, not2 };
    template <class F>
    int32_t per_box(const char* function, int32_t h, ModeRule rule, F&& call);
    TLinkDevice* find(int32_t h);
    void handle_thread_search();
    void close_devices();

    std::atomic<int32_t> work_mode_{0};
    std::array<std::unique_ptr<CUsbBoxDevice>, kSlots> devices_;
    std::atomic<TLINK_EVENT_CALLBACK> event_callback_{nullptr};
    std::atomic<bool> delivering_{false};
    // Callbacks in flight, so that close can wait for them.
    std::mutex flight_m_;
    std::condition_variable flight_cv_;
    int in_flight_ = 0;

    WinEvent stop_event_{true, false};
    std::mutex search_m_;  // search_ and the open/close of the manager
    std::thread search_;
    std::atomic<bool> search_running_{false};
    std::shared_ptr<IPowerSource> power_;
    std::mutex power_m_;  // suspend and resume one at a time
    bool suspended_ = false, resumed_ = false;
};

}  // namespace tlink
