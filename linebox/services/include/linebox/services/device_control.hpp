#pragma once
// Play control, DTMF sending, volumes and thresholds of one box: what the device does around
// the file player and the DTMF player, by firmware version and work mode (the box's rules
// in linebox/protocol/box.hpp). The box itself is reached through BoxLink, so that the rules
// run against any box side.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linebox/audio/log.hpp"
#include "linebox/protocol/box.hpp"

namespace linebox::services {

class FilePlayer;

// What the device does for a media event of the file player, in order.
struct PlayStep {
    enum Kind { command, event } kind;
    int value;
    bool operator==(const PlayStep&) const = default;
};
std::vector<PlayStep> play_event_steps(int media_code, std::uint8_t firmware);

// What these services need of the box's HID side. Calls may throw; the device answers -5.
class BoxLink {
public:
    virtual ~BoxLink() = default;
    virtual std::uint8_t firmware() = 0;
    virtual int work_mode() = 0;
    // Writes the command report (cmd, arg, 0); false when the write fails.
    virtual bool write_cmd(std::uint8_t cmd, std::uint8_t arg) = 0;
    // Reads one box parameter; false when the box does not answer.
    virtual bool read_param(std::uint8_t param, std::uint8_t& value) = 0;
};

// Fires a device event (code, p1) to the caller's callback.
using FireFn = std::function<void(int code, std::intptr_t p1)>;
// The DTMF player's senddtmf: 0 when the digits were queued, -1 when nothing can be sent.
using SendDtmfFn = std::function<int(const std::string& digits)>;

class DeviceControl {
public:
    DeviceControl(BoxLink& box, FilePlayer* player, SendDtmfFn send_dtmf, FireFn fire,
                  linebox::audio::LogFn log = {});

    int play_file(const std::string& path);
    int stop_play();
    int play_pause();
    // The read thread's handling of a media event of the file player.
    void handle_play_event(int media_code);

    int send_dtmf(const std::string& digits);
    // The DTMF player has played every tone.
    void handle_call_end();
    bool dtmf_sending() const { return dtmf_sending_.load(); }
    void clear_dtmf_sending() { dtmf_sending_ = false; }

    int set_volume(std::int32_t v);
    int set_speaker_volume(std::int32_t v);
    int get_hang_threshold();
    int set_hang_threshold(std::uint8_t value);
    int get_hookoff_threshold();
    int set_hookoff_threshold(std::uint8_t value);

private:
    void command_or_log(std::uint8_t cmd);  // a failure is logged as "error" and otherwise ignored
    int guarded(const char* what, const std::function<int()>& body);
    int read_threshold(std::uint8_t param);
    int write_threshold(std::uint8_t cmd, std::uint8_t value, bool mode2_only);
    void fire(int code, std::intptr_t p1) {
        if (fire_) fire_(code, p1);
    }
    void log(int level, const std::string& text) {
        if (log_) log_(level, text);
    }

    BoxLink& box_;
    FilePlayer* player_;
    SendDtmfFn send_dtmf_;
    FireFn fire_;
    linebox::audio::LogFn log_;
    std::atomic<bool> dtmf_sending_{false};
};

}  // namespace linebox::services
