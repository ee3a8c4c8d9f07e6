#pragma once
// Pairing: which audio endpoints belong to an opened box. Each candidate endpoint is muted
// in turn while the box is asked, over its HID side, which of its audio functions is muted.
#include <cstdint>
#include <functional>
#include <string>

#include "linebox/audio/log.hpp"
#include "qv/audio/port.hpp"

namespace linebox::audio {

// The box's mute-status answer (box::kParamMuteStatus). True when the box answered;
// then mic_muted or play_muted tells what it reports muted.
using MuteQuery = std::function<bool(bool& mic_muted, bool& play_muted)>;

// Reads an 8-byte answer report of the flags kind: bit 7 of byte 1 clear (capture muted) or
// else bit 7 of byte 3 clear (playback muted).
bool decode_mute_status(const std::uint8_t* report, std::size_t length, bool& mic_muted, bool& play_muted);

// A name that may be a box's audio function.
bool is_candidate(const std::string& name);

struct PairingContext {
    qv::audio::Port* port = nullptr;      // nullptr: the system port
    MuteQuery query;
    LogFn log;
    std::function<int()> open_box_count;  // boxes whose HID side is open
    std::function<void(int ms)> sleep;    // nullptr: qv::sleep_ms (simulated time)
    std::uint8_t firmware = 0;            // without a playback path, only capture pairs
};

// The names found; empty when the box did not confirm that direction.
struct PairedNames {
    std::string mic;
    std::string play;
};

// Waits, at most 40 passes of 100 ms, until as many candidates as open boxes are listed.
int found_audio_plug_in(PairingContext& ctx);
// One direction at a time (mixer style). 1 when every needed direction paired.
int part_hid_audio(PairingContext& ctx, PairedNames& names);
// One pass over every endpoint. True when the box confirmed at least one endpoint.
bool vista_part_audio_hid(PairingContext& ctx, PairedNames& names);

// The Windows-version seam: which path the library takes. On Linux the endpoint path.
int windows_major_version();

}  // namespace linebox::audio
