#pragma once
// The line box's own side, from its report tables: what it answers to each output report,
// what it sends on its own (line reports, the 100 ms tick), and faults to inject.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace linebox_sim {

using Report = std::array<uint8_t, 8>;
using Usage = std::pair<uint16_t, uint16_t>;

constexpr uint16_t kBoxVendor = 0x04D9;
constexpr uint16_t kBoxProduct = 0x2832;
constexpr Usage kBoxUsage{0xFF00, 0xA5};

// Line report codes (byte 1 of "03 code 01").
enum LineCode : uint8_t { kLineHung = 7, kLineReset = 8, kLineRinging = 15, kLineTick = 19, kLineOffHook = 22 };

// The box's own table of what it takes (byte 1 of an output report with report id 3), kept
// apart from the library's so that a wrong value in either shows as a failing exchange.
enum BoxCommand : uint8_t {
    kSetHangThreshold = 0x10, kSetVolume = 0x13, kSetHookoffThreshold = 0x20, kSetSpeakerVolume = 0x23,
    kAskMuteStatus = 0x45, kAskHangThreshold = 0x50, kAskHookoffThreshold = 0x60, kAskVoltage = 0x70,
    kVoltageReportsOff = 0x90, kVoltageReportsOn = 0xFE, kAskFirmware = 0xF1,
    kEepromWriteFirst = 0xA3, kEepromWriteSecond = 0xA4, kEepromReadFirst = 0xB1, kEepromReadSecond = 0xB2,
    kCheckWriteFirst = 0xC3, kCheckWriteSecond = 0xC4,  // the box check: EEPROM-write layout
};
// Kinds of answer (byte 2): a value, or the mute-status flags.
constexpr uint8_t kValueAnswer = 0x10, kFlagsAnswer = 0x20;

struct BoxConfig {
    uint8_t firmware = 0x31;
    uint16_t vendor_id = kBoxVendor, product_id = kBoxProduct;
    std::vector<Usage> usages{kBoxUsage};
};

class SimLineBox {
public:
    explicit SimLineBox(BoxConfig cfg = {});

    // One output report from the host; the input reports it answers with (none for set
    // commands, or when answers are dropped).
    std::vector<Report> on_output(const uint8_t* report, size_t len);

    // State (all thread-safe).
    BoxConfig config() const;
    void set_firmware(uint8_t v);
    uint8_t hang_threshold() const;
    uint8_t hookoff_threshold() const;
    bool voltage_on() const;
    void set_voltage(uint8_t v);
    uint8_t voltage() const;
    uint8_t volume() const;          // last 0x13 byte
    uint8_t speaker_volume() const;  // last 0x23 byte
    void set_mute(bool capture_muted, bool playback_muted);  // the 0x45 answer
    std::array<uint8_t, 256> eeprom() const;
    void set_eeprom(uint8_t address, const std::vector<uint8_t>& bytes);
    std::vector<Report> outputs() const;  // every output report taken, in order
    void clear_outputs();

    // Faults.
    void stall_writes(bool on);  // output reports are neither taken nor acknowledged
    bool writes_stalled() const;
    void drop_answers(bool on);  // queries are taken but never answered
    void drop_answer(uint8_t cmd, bool on);  // only this command's query goes unanswered
    // Answer `cmd` with this report instead (e.g. one of the wrong kind).
    void override_answer(uint8_t cmd, std::optional<Report> answer);

    static Report line_report(uint8_t code) { return Report{3, code, 0x01, 0, 0, 0, 0, 0}; }

private:
    mutable std::mutex m_;
    BoxConfig cfg_;
    uint8_t hang_ = 3, hookoff_ = 18, voltage_ = 0, volume_ = 0, speaker_ = 0;
    bool voltage_on_ = false, mic_muted_ = false, play_muted_ = false;
    bool stalled_ = false, drop_ = false;
    std::array<uint8_t, 256> eeprom_{};
    uint8_t read_addr_ = 0, write_addr_ = 0, write_len_ = 0;
    std::vector<Report> log_;
    std::map<uint8_t, Report> overrides_;
    std::set<uint8_t> dropped_;
};

}  // namespace linebox_sim
