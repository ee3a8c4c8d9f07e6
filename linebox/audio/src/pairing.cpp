#include "linebox/audio/pairing.hpp"

#include <set>

#include "linebox/protocol/box.hpp"
#include "qv/clock.hpp"

namespace linebox::audio {

using qv::audio::Direction;

namespace {

qv::audio::Port& port_of(PairingContext& c) { return c.port ? *c.port : qv::audio::system_port(); }

void say(PairingContext& c, int level, const std::string& t) {
    if (c.log) c.log(level, t);
}

void nap(PairingContext& c, int ms) {
    if (c.sleep)
        c.sleep(ms);
    else
        qv::sleep_ms(ms);
}

// Mutes one endpoint for the length of the query and unmutes it on every way out.
class MuteScope {
public:
    MuteScope(PairingContext& c, const std::string& name, Direction d, const char* mute_fail, const char* unmute_fail)
        : c_(c), name_(name), d_(d), unmute_fail_(unmute_fail) {
        if (!port_of(c_).set_mute(name_, d_, true)) say(c_, kFault, mute_fail);
    }
    ~MuteScope() {
        if (!port_of(c_).set_mute(name_, d_, false)) say(c_, kFault, unmute_fail_);
    }
    MuteScope(const MuteScope&) = delete;
    MuteScope& operator=(const MuteScope&) = delete;

private:
    PairingContext& c_;
    std::string name_;
    Direction d_;
    const char* unmute_fail_;
};

bool ask(PairingContext& c, bool& mic, bool& play) {
    mic = play = false;
    return c.query && c.query(mic, play);
}

}  // namespace

bool decode_mute_status(const std::uint8_t* r, std::size_t n, bool& mic_muted, bool& play_muted) {
    if (n < 4 || r[0] != box::kReportId || r[2] != box::kKindFlags) return false;
    if (!(r[1] & box::kFlagBit)) {
        mic_muted = true;
        return true;
    }
    if (!(r[3] & box::kFlagBit)) {
        play_muted = true;
        return true;
    }
    return false;
}

bool is_candidate(const std::string& name) {
    return name.find("USB Audio Device") != std::string::npos || name.find("Lb7720A Tlink") != std::string::npos ||
           name.find("USB") != std::string::npos;
}

int found_audio_plug_in(PairingContext& ctx) {
    int found = 0;
    std::size_t last = 0;
    int need = ctx.open_box_count ? ctx.open_box_count() : 1;
    for (int pass = 0; pass < 40; ++pass) {
        if (found >= need && found > 0) break;
        std::set<std::string> names;
        for (auto d : {Direction::capture, Direction::playback})
            for (auto& e : port_of(ctx).endpoints(d)) names.insert(e.name);
        if (names.size() != last) {
            last = names.size();
            found = 0;
            for (auto& n : names)
                if (is_candidate(n)) {
                    ++found;
                    say(ctx, kTrace, "audio name = " + n + " plug_in =" + std::to_string(found));
                }
        }
        nap(ctx, 100);
    }
    if (found == 0) say(ctx, kFault, "no usb audio device");
    return 0;
}

namespace {

int part_one(PairingContext& ctx, std::string& name, Direction d) {
    say(ctx, kTrace, "part_hid_audio++ ");
    for (auto& e : port_of(ctx).endpoints(d)) {
        if (!is_candidate(e.name)) continue;
        say(ctx, kTrace, "mixer name = " + e.name);
        bool mic = false, play = false, ok;
        {
            MuteScope m(ctx, e.name, d, "set_Audio_mute failed", "set_Audio_mute failed");
            ok = ask(ctx, mic, play);
        }
        if (ok && (d == Direction::capture ? mic : play)) {
            // Stored only now that the box confirmed it.
            name = e.name;
            say(ctx, kTrace, d == Direction::capture ? "mic part ok " : "play part ok ");
            return 1;
        }
        say(ctx, kTrace, "set mute b");
    }
    return 0;
}

}  // namespace

int part_hid_audio(PairingContext& ctx, PairedNames& names) {
    // A name from an earlier pairing may belong to another box: start from nothing.
    names = {};
    found_audio_plug_in(ctx);
    int ok = 1;
    if (!part_one(ctx, names.mic, Direction::capture)) {
        say(ctx, kFault, "part MIC failed");
        ok = 0;
    }
    if (box::has_playback(ctx.firmware) && !part_one(ctx, names.play, Direction::playback)) {
        say(ctx, kFault, "part play failed");
        ok = 0;
    }
    return ok;
}

bool vista_part_audio_hid(PairingContext& ctx, PairedNames& names) {
    names = {};
    found_audio_plug_in(ctx);
    std::vector<qv::audio::Endpoint> all;
    for (auto d : {Direction::capture, Direction::playback})
        for (auto& e : port_of(ctx).endpoints(d)) all.push_back(e);
    if (all.empty()) {
        say(ctx, kError, "endpoit count =0");
        return false;
    }
    bool result = false;
    for (auto& e : all) {
        say(ctx, kTrace, "devivename= " + e.name);
        if (!is_candidate(e.name)) continue;
        bool mic = false, play = false, ok;
        {
            MuteScope m(ctx, e.name, e.direction, "setmute0 failed", "setmute1 failed");
            ok = ask(ctx, mic, play);
        }
        if (!ok) continue;
        result = true;
        if (mic) {
            names.mic = e.name;
            say(ctx, kTrace, "set mic mute ok");
        } else if (play) {
            names.play = e.name;
            say(ctx, kTrace, "set play mute ok");
        }
        if (!names.mic.empty() && !names.play.empty()) break;
    }
    return result;
}

int windows_major_version() { return 6; }

}  // namespace linebox::audio
