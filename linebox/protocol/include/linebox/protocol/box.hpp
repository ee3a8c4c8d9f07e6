#pragma once
// The line box's HID protocol as the library speaks it: the box's USB identity, the report
// id, the commands and parameter queries, the kinds of answer, the line report codes, and
// the firmware rules that decide which commands a box takes. Every part of the library takes
// these from here. The simulator keeps its own copy, written from the protocol, so that a
// wrong value cannot hide in both.
#include <cstdint>

namespace linebox::box {

// A HID interface is a line box when all four match.
constexpr std::uint16_t kVendorId = 0x04D9;
constexpr std::uint16_t kProductId = 0x2832;
constexpr std::uint16_t kUsagePage = 0xFF00;
constexpr std::uint16_t kUsage = 0xA5;

// Byte 0 of every output and input report: each is 8 bytes, command or kind in bytes 1-2.
constexpr std::uint8_t kReportId = 3;

// Commands (byte 1 of an output report; bytes 2 and 3 are its arguments, 0 unless said).
constexpr std::uint8_t kCmdHangThreshold = 0x10;     // byte 2: the threshold
constexpr std::uint8_t kCmdVolume = 0x13;            // byte 2: volume_byte()
constexpr std::uint8_t kCmdLineActive = 0x14;        // line ringing or off hook, soft hook-off
constexpr std::uint8_t kCmdLineIdle = 0x15;          // line idle, ringing cancelled, soft hook-on
constexpr std::uint8_t kCmdHookoffThreshold = 0x20;  // byte 2: the threshold
constexpr std::uint8_t kCmdSpeakerVolume = 0x23;     // byte 2: volume_byte()
constexpr std::uint8_t kCmdPlaybackOn = 0x24;        // before playing into the line
constexpr std::uint8_t kCmdPlaybackOff = 0x25;       // when playing into the line ends
constexpr std::uint8_t kCmdSession = 0x30;           // first command of an open, last before close
constexpr std::uint8_t kCmdVoltageRequest = 0x70;    // one line-voltage report, as a value answer
constexpr std::uint8_t kCmdVoltageOff = 0x90;
constexpr std::uint8_t kCmdVoltageOn = 0xFE;
// EEPROM write in two halves: bytes 2-5 data, byte 6 the address, byte 7 the length.
constexpr std::uint8_t kCmdEepromWrite1 = 0xA3;
constexpr std::uint8_t kCmdEepromWrite2 = 0xA4;
// EEPROM read in two halves: the first with byte 2 the address and byte 3 the length.
constexpr std::uint8_t kCmdEepromRead1 = 0xB1;
constexpr std::uint8_t kCmdEepromRead2 = 0xB2;
// The tool object's box check: the EEPROM-write layout with commands and an address of its
// own (outside the image read at open and the callers' EEPROM window), length 8.
constexpr std::uint8_t kCmdCheckWrite1 = 0xC3;
constexpr std::uint8_t kCmdCheckWrite2 = 0xC4;
constexpr std::uint8_t kCheckAddress = 0xF8;

// Parameter queries: one command, answered by one value answer.
constexpr std::uint8_t kParamMuteStatus = 0x45;  // answered with kKindFlags
constexpr std::uint8_t kParamHangThreshold = 0x50;
constexpr std::uint8_t kParamHookoffThreshold = 0x60;
constexpr std::uint8_t kParamFirmware = 0xF1;

// Kinds of input report (byte 2). An EEPROM answer has its read command in byte 1 instead
// and four data bytes in bytes 2-5.
constexpr std::uint8_t kKindLine = 0x01;   // byte 1: a line report code below
constexpr std::uint8_t kKindValue = 0x10;  // byte 1: the value (the line voltage while reports are on)
constexpr std::uint8_t kKindFlags = 0x20;  // the mute status (kFlagBit)
// Bit 7 clear in byte 1 marks the capture side muted, else clear in byte 3 the playback side.
constexpr std::uint8_t kFlagBit = 0x80;
// A value answer of 0xFF or 0xFE carries no value.
constexpr bool is_no_value(std::uint8_t v) { return v == 0xFF || v == 0xFE; }

// Line report codes (byte 1 of a kKindLine report).
constexpr std::uint8_t kLineHung = 7;  // no line voltage: the line floats
constexpr std::uint8_t kLineReset = 8;
constexpr std::uint8_t kLineRinging = 15;
constexpr std::uint8_t kLineTick = 19;  // the box's 100 ms timing tick
constexpr std::uint8_t kLineOffHook = 22;

// The volume commands' argument: (v << 1) | 0x80, taken as 8 bits (70 wraps to 0x8C).
constexpr std::uint8_t volume_byte(std::int32_t v) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) << 1) | 0x80u);
}

// Firmware version byte: major version in the high nibble, minor in the low (0x31 is 3.1).
// What the library sends depends on it, by these rules only.
constexpr std::uint8_t kFirmwareNoPlayback = 0x23;  // 35: no playback path at all
// Below 3.1 the box takes its thresholds from the settings file at every open.
constexpr bool thresholds_from_settings(std::uint8_t fw) { return fw < 0x31; }
constexpr bool has_playback(std::uint8_t fw) { return fw != kFirmwareNoPlayback; }
// Soft hook-off and hook-on from version 49 on.
constexpr bool has_soft_hook(std::uint8_t fw) { return fw > 48; }
// kCmdPlaybackOn before a file: 36 to 49.
constexpr bool sends_playback_on_for_file(std::uint8_t fw) { return fw >= 36 && fw <= 49; }
// kCmdPlaybackOff when playing ends: 36 to 48.
constexpr bool sends_playback_off(std::uint8_t fw) { return fw >= 36 && fw <= 48; }
// kCmdPlaybackOn before DTMF: below 50.
constexpr bool sends_playback_on_for_dtmf(std::uint8_t fw) { return fw < 50; }

}  // namespace linebox::box
