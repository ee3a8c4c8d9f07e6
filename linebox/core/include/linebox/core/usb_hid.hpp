#pragma once
// The HID side of one line box (HidDevice): transport with time limits and exactly-once
// unplug handling, the read thread, the open dialogue, parameters, EEPROM and line-voltage
// reports; and the search pass that finds boxes (HidDeviceSearcher).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "harlo_tkit.h"
#include "linebox/core/win_event.hpp"
#include "linebox/protocol/box.hpp"
#include "qv/hid.hpp"

namespace tlink {

using qv::hid::IHidBus;
using qv::hid::IHidConnection;
using qv::hid::Report;

// Boxes whose HID side is open and not yet counted out (by unplug or close, once per open).
extern std::atomic<int32_t> open_box_count;

// Time limits, in simulated milliseconds (QV_TIME_SCALE shortens them); tests may shrink them.
struct Timing {
    int io_ms = 1000;             // one write or read of a command
    int hid_close_ms = 1000;      // close waits this long for the read thread
    int voltage_pause_ms = 200;   // pause after a voltage report
};
Timing& timing();

// The box's protocol: commands, answers, firmware rules and identity.
namespace box = linebox::box;

// A device built on this class calls hid_close() in its own destructor: the read thread
// calls its overrides until then.
// IBoxDevice (the tool object's table) comes first; the destructor follows its slots.
class HidDevice : public ::IBoxDevice {
public:
    HidDevice();
    virtual ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    // IBoxDevice
    int32_t get_work_mode() override { return device_work_mode_.load(); }
    void set_work_mode(int32_t mode) override { device_work_mode_ = mode; }
    bool check_box(uint8_t value[8]) override;

    // What the device built on this class receives; all but plug-in run on the read thread.
    virtual void handle_hid_read(const uint8_t* report, size_t len) { (void)report, (void)len; }
    virtual void handle_play_event(int code) { (void)code; }
    virtual void handle_plug_in() {}
    virtual void handle_plug_out() {}
    virtual void stop_read_line_voltage();
    virtual void start_read_line_voltage();

    // Hooks of the open dialogue and the read thread that the audio side fills.
    virtual bool pair_audio() { return true; }     // endpoint pairing (its mute-status queries)
    virtual bool init_playback() { return true; }  // file-playback set-up
    virtual void release_playback() {}             // after a failed set-up
    virtual void end_playback() {}                 // at close, before the last 0x30
    virtual void on_media_event(int code) { (void)code; }  // before handle_play_event
    virtual int extra_wait_fd() { return -1; }     // watched by the read thread too
    virtual void on_extra_wait_fd() {}             // on the read thread when readable; drains it

    // From any thread: handle_play_event(code) then runs on the read thread.
    void post_play_event(int code);

    // Takes the connection; the box's handle is `index`. False when nothing was opened.
    bool hid_open(const char* path, std::unique_ptr<IHidConnection> conn, int index);
    void hid_close();
    // From any thread: every transfer of the box fails at once from now on, so that an open
    // dialogue under way ends quickly (the box's owner is going). Cleared by clear_abort().
    void abort_io();
    void clear_abort() { aborting_ = false; }
    bool aborting() const { return aborting_.load(); }

    // Transport.
    bool write_cmd(uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2);
    bool sync_write(const uint8_t* buf, size_t len);
    bool sync_read(uint8_t* buf, size_t len);

    // Queries (one command, one answer of the kind that fits it).
    bool read_param(uint8_t* value, uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2);
    bool read_paramex(uint8_t* four, uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2);

    // EEPROM. eeprom_read throws std::out_of_range for a length outside 1-8.
    bool eeprom_read(uint8_t address, uint8_t* buffer, int length);
    int eeprom_write(uint8_t address, const uint8_t* data, int length);
    bool eeprom_image_read(int address, uint8_t* buffer, int length) const;

    int get_device_versionnum(float* version);  // 0, or -1

    // Accessors.
    bool is_open() const { return open_.load(); }
    bool is_unplugged() const { return unplugged_.load(); }
    bool read_thread_running() const { return reader_active_.load(); }
    uint8_t firmware_version() const { return firmware_.load(); }
    bool voltage_on() const { return voltage_on_.load(); }
    void set_voltage_on(bool on) { voltage_on_ = on; }
    std::string device_path() const;
    std::string hid_name() const;
    int hid_index() const { return hid_index_.load(); }
    bool mic_muted_seen() const { return mic_muted_seen_.load(); }
    bool play_muted_seen() const { return play_muted_seen_.load(); }
    void clear_muted_seen() { mic_muted_seen_ = false, play_muted_seen_ = false; }
    std::string mic_device_name, play_device_name;

    // The pause after a voltage report (nothing signals it; close cuts it short).
    void voltage_pause();

protected:
    void hid_handle_open();
    // Joins an ended read thread (never the calling thread itself).
    void reap_read_thread();

private:
    using Fits = std::function<bool(const uint8_t*)>;
    std::shared_ptr<IHidConnection> connection() const;
    bool query(uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2, const Fits& fits, uint8_t answer[8]);
    bool read_fitting(const Fits& fits, uint8_t answer[8]);
    void on_unplugged(const char* function);
    void count_out();
    void handle_thread_read();
    void thread_proc_read();
    bool deliver_to_mailbox(const uint8_t* report, size_t len);

    mutable std::mutex state_m_;  // conn_, names, path
    std::shared_ptr<IHidConnection> conn_;
    std::string device_path_;
    std::string hid_name_;
    std::atomic<int> hid_index_{-1};
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> aborting_{false};
    std::atomic<bool> counted_{false};
    std::atomic<bool> voltage_on_{false};
    std::atomic<int32_t> device_work_mode_{0};
    std::atomic<uint8_t> firmware_{0};
    std::atomic<bool> mic_muted_seen_{false}, play_muted_seen_{false};
    uint8_t eeprom_image_[128] = {};

    WinEvent close_event_{true, false};
    WinEvent read_done_event_{true, true};
    WinEvent pause_event_{true, false};

    std::mutex thread_m_;  // read_thread_
    std::thread read_thread_;
    std::atomic<std::thread::id> reader_id_{};
    std::atomic<bool> reader_active_{false};

    std::mutex play_m_;
    std::deque<int> play_events_;

    // One write+read query at a time; while the read thread runs it hands the answer over.
    std::mutex query_m_;
    std::mutex mailbox_m_;
    std::condition_variable mailbox_cv_;
    const Fits* mailbox_fits_ = nullptr;
    bool mailbox_filled_ = false;
    uint8_t mailbox_[8] = {};
};

// The search pass over the system's HID interfaces.
class HidDeviceSearcher {
public:
    // No bus: the default one (the simulator's when QV_LINEBOX_SIM is set, else hidraw).
    explicit HidDeviceSearcher(std::shared_ptr<IHidBus> bus = nullptr);
    virtual ~HidDeviceSearcher() = default;

    static bool is_line_box(const qv::hid::HidInterfaceInfo& info);
    // One pass; hands every box to handle_found_hid_device, which then owns its connection.
    void search_hid_device();
    virtual bool handle_found_hid_device(const std::string& path, std::unique_ptr<IHidConnection> conn,
                                         int index) = 0;

    std::atomic<int32_t> running_{0};

private:
    std::shared_ptr<IHidBus> bus_;
};

}  // namespace tlink
