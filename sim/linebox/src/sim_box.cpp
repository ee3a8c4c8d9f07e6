/*
 * Keeps the simulated box's state and turns each output report into a log entry, a state change
 * and at most one answer. Tests and the server set or read the same state through the small
 * accessors, each taking m_ for its whole body. Faults are applied after the command has run,
 * except stalling, which is a flag the caller of on_output() has to check first.
 */
#include "linebox_sim/sim_box.hpp"

#include <algorithm>
#include <cstring>

namespace linebox_sim {

SimLineBox::SimLineBox(BoxConfig cfg) : cfg_(std::move(cfg)) {}

std::vector<Report> SimLineBox::on_output(const uint8_t* r, size_t len) {
    std::lock_guard<std::mutex> g(m_);
    Report rep{};
    // A short report is padded with zeros and a long one cut to 8 bytes.
    std::memcpy(rep.data(), r, std::min(len, rep.size()));
    // Logged before the id check, so outputs() also shows reports the box ignores.
    log_.push_back(rep);
    if (rep[0] != 3) return {};
    const uint8_t cmd = rep[1];
    // Firmware 0x31, for example, is answered as 03 31 10 followed by zeros.
    auto value = [](uint8_t v) { return Report{3, v, kValueAnswer, 0, 0, 0, 0, 0}; };
    std::optional<Report> answer;
    switch (cmd) {
        case kSetHangThreshold: hang_ = rep[2]; break;
        case kSetHookoffThreshold: hookoff_ = rep[2]; break;
        case kSetVolume: volume_ = rep[2]; break;
        case kSetSpeakerVolume: speaker_ = rep[2]; break;
        case kVoltageReportsOff: voltage_on_ = false; break;
        case kVoltageReportsOn: voltage_on_ = true; break;
        case kAskHangThreshold: answer = value(hang_); break;
        case kAskHookoffThreshold: answer = value(hookoff_); break;
        case kAskVoltage: answer = value(voltage_); break;
        case kAskFirmware: answer = value(cfg_.firmware); break;
        case kAskMuteStatus: {
            // Bit 7 of byte 1 clear: capture muted; else bit 7 of byte 3 clear: playback muted.
            Report a{3, static_cast<uint8_t>(mic_muted_ ? 0x05 : 0x85), kFlagsAnswer,
                     static_cast<uint8_t>(play_muted_ ? 0x05 : 0x85), 0, 0, 0, 0};
            answer = a;
            break;
        }
        case kEepromWriteFirst:
        case kCheckWriteFirst:
            // Byte 6 is the address, byte 7 the total length, bytes 2 to 5 the data. Writing 6
            // bytes at 0x10 puts four at 0x10 to 0x13 here and two at 0x14 and 0x15 with the
            // second report. The uint8_t cast wraps addresses past 0xFF to 0.
            write_addr_ = rep[6];
            write_len_ = rep[7];
            for (int i = 0; i < std::min<int>(write_len_, 4); ++i) eeprom_[uint8_t(write_addr_ + i)] = rep[2 + i];
            break;
        case kEepromWriteSecond:
        case kCheckWriteSecond:
            write_addr_ = rep[6];
            write_len_ = rep[7];
            for (int i = 4; i < std::min<int>(write_len_, 8); ++i) eeprom_[uint8_t(write_addr_ + i)] = rep[2 + i - 4];
            break;
        case kEepromReadFirst: {
            // Remembered for the second read, which carries no address of its own and answers with
            // the four bytes after these.
            read_addr_ = rep[2];
            Report a{3, kEepromReadFirst, 0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) a[2 + i] = eeprom_[uint8_t(read_addr_ + i)];
            answer = a;
            break;
        }
        case kEepromReadSecond: {
            Report a{3, kEepromReadSecond, 0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) a[2 + i] = eeprom_[uint8_t(read_addr_ + 4 + i)];
            answer = a;
            break;
        }
        default: break;
    }
    // An override also gives an answer to commands that normally have none. The command's state
    // change has already happened.
    if (auto it = overrides_.find(cmd); it != overrides_.end()) answer = it->second;
    // Dropping wins over an override.
    if (!answer || drop_ || dropped_.count(cmd)) return {};
    return {*answer};
}

BoxConfig SimLineBox::config() const {
    std::lock_guard<std::mutex> g(m_);
    return cfg_;
}
// Shows in the next 0xF1 answer; the greeting on connect does not carry the firmware.
void SimLineBox::set_firmware(uint8_t v) {
    std::lock_guard<std::mutex> g(m_);
    cfg_.firmware = v;
}
uint8_t SimLineBox::hang_threshold() const {
    std::lock_guard<std::mutex> g(m_);
    return hang_;
}
uint8_t SimLineBox::hookoff_threshold() const {
    std::lock_guard<std::mutex> g(m_);
    return hookoff_;
}
bool SimLineBox::voltage_on() const {
    std::lock_guard<std::mutex> g(m_);
    return voltage_on_;
}
// Sends nothing itself; the value goes out with the next 0x70 answer, whether or not voltage
// reports are on.
void SimLineBox::set_voltage(uint8_t v) {
    std::lock_guard<std::mutex> g(m_);
    voltage_ = v;
}
uint8_t SimLineBox::voltage() const {
    std::lock_guard<std::mutex> g(m_);
    return voltage_;
}
uint8_t SimLineBox::volume() const {
    std::lock_guard<std::mutex> g(m_);
    return volume_;
}
uint8_t SimLineBox::speaker_volume() const {
    std::lock_guard<std::mutex> g(m_);
    return speaker_;
}
// Both flags change under one lock, so a mute query cannot see half an update.
void SimLineBox::set_mute(bool capture_muted, bool playback_muted) {
    std::lock_guard<std::mutex> g(m_);
    mic_muted_ = capture_muted;
    play_muted_ = playback_muted;
}
std::array<uint8_t, 256> SimLineBox::eeprom() const {
    std::lock_guard<std::mutex> g(m_);
    return eeprom_;
}
// Wraps like the box's own writes: two bytes at 0xFF land at 0xFF and 0x00.
void SimLineBox::set_eeprom(uint8_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < bytes.size(); ++i) eeprom_[uint8_t(address + i)] = bytes[i];
}
// Returns a copy, so later reports do not alter it. The log grows until clear_outputs().
std::vector<Report> SimLineBox::outputs() const {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}
void SimLineBox::clear_outputs() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
}
void SimLineBox::stall_writes(bool on) {
    std::lock_guard<std::mutex> g(m_);
    stalled_ = on;
}
bool SimLineBox::writes_stalled() const {
    std::lock_guard<std::mutex> g(m_);
    return stalled_;
}
// Independent of drop_answer(): switching this off leaves the commands dropped there unanswered.
void SimLineBox::drop_answers(bool on) {
    std::lock_guard<std::mutex> g(m_);
    drop_ = on;
}
void SimLineBox::drop_answer(uint8_t cmd, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (on) dropped_.insert(cmd);
    else dropped_.erase(cmd);
}
// An empty answer removes the override, and the computed answer applies again.
void SimLineBox::override_answer(uint8_t cmd, std::optional<Report> answer) {
    std::lock_guard<std::mutex> g(m_);
    if (answer) overrides_[cmd] = *answer;
    else overrides_.erase(cmd);
}

}  // namespace linebox_sim
