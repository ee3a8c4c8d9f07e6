#pragma once
// The device services wired to one box: BoxLink over the box's HID transport, CaptureLink
// over its capture object, and the file player's events taken on the box's read thread.
// They live with the device, so that the services themselves know nothing of the HID side.
#include <cstdint>
#include <functional>
#include <string>

#include "linebox/audio/mic_device.hpp"
#include "linebox/core/usb_hid.hpp"
#include "linebox/services/audio_watch.hpp"
#include "linebox/services/device_control.hpp"
#include "linebox/services/file_player.hpp"

namespace tlink {

// Commands and parameter reads go out as command reports through the box's own transport, so they
// keep its time limits, its unplug handling and its one-query-at-a-time rule.
class HidBoxLink : public linebox::services::BoxLink {
public:
    explicit HidBoxLink(HidDevice& hid) : hid_(hid) {}
    std::uint8_t firmware() override { return hid_.firmware_version(); }
    int work_mode() override { return hid_.get_work_mode(); }
    bool write_cmd(std::uint8_t cmd, std::uint8_t arg) override;
    bool read_param(std::uint8_t param, std::uint8_t& value) override;

private:
    HidDevice& hid_;
};

// The stall check's view of the box's capture. What only the device knows comes as hooks:
// whether it has started capturing, how it restarts (the pre-record queue emptied first) and
// how it raises the alarm (event 3 with p1 2 and the handle).
class MicCaptureLink : public linebox::services::CaptureLink {
public:
    struct Hooks {
        std::function<bool()> capturing;
        std::function<void()> restart;
        std::function<void()> alarm;
        // The capture endpoint's name; default: the name that pairing confirmed.
        std::function<std::string()> capture_name;
    };
    MicCaptureLink(HidDevice& hid, linebox::audio::IMicrophone& mic, Hooks hooks)
        : hid_(hid), mic_(mic), hooks_(std::move(hooks)) {}

    bool capturing() override { return hooks_.capturing && hooks_.capturing(); }
    bool box_gone() override { return hid_.is_unplugged(); }
    int work_mode() override { return hid_.get_work_mode(); }
    // Opens the capture again under the box's handle (the stream is stopped until restart).
    bool reopen() override;
    void restart() override {
        if (hooks_.restart) hooks_.restart();
    }
    void alarm_reopen_failed() override {
        if (hooks_.alarm) hooks_.alarm();
    }

private:
    HidDevice& hid_;
    linebox::audio::IMicrophone& mic_;
    Hooks hooks_;
};

// The file player's events on the box's read thread. Put fd() into the thread's wait set
// (HidDevice::extra_wait_fd) and call drain() when it is readable (on_extra_wait_fd): each
// waiting event has acted on the player (a finished file left paused, a failed one stopped)
// and is then handed to `handle`, the device's play-event handling.
class PlayerEventPump {
public:
    PlayerEventPump(linebox::services::FilePlayer& player, std::function<void(int code)> handle)
        : player_(player), handle_(std::move(handle)) {}
    // -1 while the player has no descriptor (before init, after a failed init).
    int fd() const { return player_.event_fd(); }
    // Every waiting event, in order; the number handled.
    int drain();

private:
    linebox::services::FilePlayer& player_;
    std::function<void(int)> handle_;
};

}  // namespace tlink
