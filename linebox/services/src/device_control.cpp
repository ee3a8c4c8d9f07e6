/*
 * Wraps file playback, DTMF sending, volumes and thresholds in the box commands that the firmware
 * version and work mode call for. Playback calls check the firmware first, switch the box's
 * playback on or off where that version needs it, and then hand over to the file player or the
 * DTMF sender; their ends come back through the two handle methods, which fire the device events.
 * Volume and threshold calls run inside a guard that turns exceptions into an error code.
 */
#include "linebox/services/device_control.hpp"

#include <exception>

#include "harlo_tlink.h"
#include "linebox/services/file_player.hpp"
#include "linebox/services/media_events.hpp"

namespace linebox::services {

using linebox::audio::kError;
using linebox::audio::kTrace;
using namespace linebox::box;

// The order differs by outcome: after a completed file the box is switched off before the event
// fires, after an error the event goes first. A user abort gives no event, and an unknown code
// gives no steps.
std::vector<PlayStep> play_event_steps(int code, std::uint8_t fw) {
    std::vector<PlayStep> s;
    const bool off = sends_playback_off(fw);
    switch (code) {
    case kMediaComplete:
        if (off) s.push_back({PlayStep::command, kCmdPlaybackOff});
        s.push_back({PlayStep::event, TLINK_EVENT_PLAY_COMPLETE});
        break;
    case kMediaUserAbort:
        if (off) s.push_back({PlayStep::command, kCmdPlaybackOff});
        break;
    case kMediaErrorAbort:
        s.push_back({PlayStep::event, TLINK_EVENT_PLAY_ERROR});
        if (off) s.push_back({PlayStep::command, kCmdPlaybackOff});
        break;
    default:
        break;
    }
    return s;
}

DeviceControl::DeviceControl(BoxLink& box, FilePlayer* player, SendDtmfFn send_dtmf, FireFn fire,
                             linebox::audio::LogFn log)
    : box_(box), player_(player), send_dtmf_(std::move(send_dtmf)), fire_(std::move(fire)), log_(std::move(log)) {}

void DeviceControl::command_or_log(std::uint8_t cmd) {
    // Around playback a failed command never fails the call.
    bool ok = false;
    try {
        ok = box_.write_cmd(cmd, 0);
    } catch (const std::exception& e) {
        log(kError, std::string("error ") + e.what());
        // Returns here so that the failure is not logged a second time below; other exceptions
        // fall through to the plain message.
        return;
    } catch (...) {
    }
    if (!ok) log(kError, "error");
}

int DeviceControl::play_file(const std::string& path) {
    std::uint8_t fw = box_.firmware();
    if (!has_playback(fw)) return -1;
    // Sent before the player starts, so the box is told to play before the first frame reaches it.
    if (sends_playback_on_for_file(fw)) command_or_log(kCmdPlaybackOn);
    return player_ ? player_->play_file(path) : -1;
}

int DeviceControl::stop_play() {
    std::uint8_t fw = box_.firmware();
    if (!has_playback(fw)) return -1;
    if (sends_playback_off(fw)) command_or_log(kCmdPlaybackOff);
    return player_ ? player_->stop() : -1;
}

int DeviceControl::play_pause() {
    if (!has_playback(box_.firmware())) return -1;
    return player_ ? player_->pause() : -1;
}

void DeviceControl::handle_play_event(int code) {
    for (const PlayStep& s : play_event_steps(code, box_.firmware())) {
        if (s.kind == PlayStep::command)
            command_or_log(static_cast<std::uint8_t>(s.value));
        else
            fire(s.value, 0);
    }
}

int DeviceControl::send_dtmf(const std::string& digits) {
    std::uint8_t fw = box_.firmware();
    if (!has_playback(fw)) return -1;
    // Set before the digits are handed over: the end of sending may be handled on another thread
    // before send_dtmf_ returns, and setting the flag afterwards would undo its clearing.
    dtmf_sending_ = true;
    if (sends_playback_on_for_dtmf(fw)) command_or_log(kCmdPlaybackOn);
    int r = send_dtmf_ ? send_dtmf_(digits) : -1;
    // Nothing was queued: no end of sending will come to clear the flag, so clear it here,
    // or incoming DTMF would be ignored for good.
    if (r != 0) dtmf_sending_ = false;
    // The digits are reported whether or not they were queued. The cast keeps characters above 127
    // from becoming negative values.
    for (char c : digits) fire(TLINK_EVENT_DTMF_DOWN, static_cast<unsigned char>(c));
    return r;
}

void DeviceControl::handle_call_end() {
    // Cleared before the event fires, so a callback that checks dtmf_sending() already sees
    // sending as over.
    dtmf_sending_ = false;
    if (sends_playback_off(box_.firmware())) command_or_log(kCmdPlaybackOff);
    fire(TLINK_EVENT_CALL_END, 0);
}

// Codes returned by the body pass through unchanged; only an exception becomes
// TLINK_ERR_EXCEPTION, logged with the name in `what`.
int DeviceControl::guarded(const char* what, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        log(kError, std::string("++") + what + " " + e.what());
    } catch (...) {
        log(kError, std::string("++") + what);
    }
    return TLINK_ERR_EXCEPTION;
}

int DeviceControl::set_volume(std::int32_t v) {
    return guarded("tlink_set_volume", [&] { return box_.write_cmd(kCmdVolume, volume_byte(v)) ? 0 : -1; });
}

int DeviceControl::set_speaker_volume(std::int32_t v) {
    return guarded("tlink_set_Speakervolume",
                   [&] { return box_.write_cmd(kCmdSpeakerVolume, volume_byte(v)) ? 0 : -1; });
}

int DeviceControl::read_threshold(std::uint8_t param) {
    if (box_.work_mode() != 2) return TLINK_ERR_WORK_MODE;
    std::uint8_t value = 0;
    // A reading is 0 to 255, so the -1 for no answer cannot be mistaken for one.
    return box_.read_param(param, value) ? value : -1;
}

int DeviceControl::write_threshold(std::uint8_t cmd, std::uint8_t value, bool mode2_only) {
    if (mode2_only && box_.work_mode() != 2) return TLINK_ERR_WORK_MODE;
    return box_.write_cmd(cmd, value) ? 0 : -1;
}

int DeviceControl::get_hang_threshold() {
    return guarded("tlink_get_hang_threshold", [&] { return read_threshold(kParamHangThreshold); });
}
int DeviceControl::set_hang_threshold(std::uint8_t value) {
    return guarded("tlink_set_hang_threshold", [&] { return write_threshold(kCmdHangThreshold, value, true); });
}
int DeviceControl::get_hookoff_threshold() {
    return guarded("tlink_get_hookoff_threshold", [&] { return read_threshold(kParamHookoffThreshold); });
}
int DeviceControl::set_hookoff_threshold(std::uint8_t value) {
    // Unlike the hang threshold, this one can be written in any work mode, though reading it back
    // needs mode 2.
    return guarded("tlink_set_hookoff_threshold", [&] { return write_threshold(kCmdHookoffThreshold, value, false); });
}

}  // namespace linebox::services
