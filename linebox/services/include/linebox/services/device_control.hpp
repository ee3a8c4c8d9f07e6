#pragma once
// Play control, DTMF sending, volumes, thresholds and the EEPROM image of one box: what the
// device does around the file player and the DTMF player, by firmware version and work mode.
// The box itself is reached through BoxLink, so that the rules run against any box side.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linebox/audio/log.hpp"

namespace linebox::services {

class FilePlayer;

// Box commands (report 3: command, one argument byte, 0) and parameters used here.
constexpr std::uint8_t kCmdHangThreshold = 16;
constexpr std::uint8_t kCmdVolume = 19;
constexpr std::uint8_t kCmdHookoffThreshold = 32;
constexpr std::uint8_t kCmdSpeakerVolume = 35;
constexpr std::uint8_t kCmdPlaybackOn = 36;
constexpr std::uint8_t kCmdPlaybackOff = 37;
constexpr std::uint8_t kParamHangThreshold = 80;
constexpr std::uint8_t kParamHookoffThreshold = 96;
constexpr std::uint8_t kReportCommand = 3;
// Firmware without a playback path.
constexpr std::uint8_t kFirmwareNoPlayback = 0x23;

// The firmware table.
bool has_playback(std::uint8_t firmware);              // all but 35
bool sends_playback_on_for_file(std::uint8_t firmware);  // 36..49: command 36 before a file
bool sends_playback_off(std::uint8_t firmware);        // 36..48: command 37 after playback
bool sends_playback_on_for_dtmf(std::uint8_t firmware);  // below 50: command 36 before DTMF
// The volume argument: (v << 1) | 0x80, taken as 8 bits (70 wraps to 0x8C, as the box reads it).
std::uint8_t volume_byte(std::int32_t v);
// The output report of a box command.
std::array<std::uint8_t, 4> command_report(std::uint8_t cmd, std::uint8_t arg);

// What the device does for a media event of the file player, in order.
struct PlayStep {
    enum Kind { command, event } kind;
    int value;
    bool operator==(const PlayStep&) const = default;
};
std::vector<PlayStep> play_event_steps(int media_code, std::uint8_t firmware);

// Copies from the box's 128-byte EEPROM image: 0, or -1 when the range leaves the image.
int read_eeprom_image(const std::uint8_t* image, int address, std::uint8_t* buffer, int length);

// What these services need of the box's HID side. Calls may throw; the device answers -5.
class BoxLink {
public:
    virtual ~BoxLink() = default;
    virtual std::uint8_t firmware() = 0;
    virtual int work_mode() = 0;
    // Writes report 3 with (cmd, arg, 0); false when the write fails.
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
