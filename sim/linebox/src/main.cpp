// linebox-sim FOLDER [--boxes N] [--firmware 0xNN] [--tick-ms MS]
// (--tick-ms: box 0 sends its 100 ms tick on its own, every MS of real time)
// Serves simulated line boxes in FOLDER (point QV_LINEBOX_SIM at it) and takes commands on
// stdin, one per line, each answered with one line ("ok ..." or "error ..."):
//   box N                   select the box the following commands act on (default 0)
//   plug [SLOT] / unplug [SLOT]
//   line CODE               a line report: 7 hung, 8 reset, 15 ringing, 19 tick, 22 off hook
//   tick N                  N timing ticks (100 ms each, as the box counts them)
//   ring BURSTS ON_MS OFF_MS
//   voltage V               the value the box reports for a voltage request
//   status                  state of the selected box
//   and the audio commands of audio_endpoints.hpp (audio, silence, wav, dtmf, cid, frames,
//   atick, heard)
//   capturing               1 when a host captures the selected box's line audio
//   quit
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "linebox_sim/audio_endpoints.hpp"
#include "linebox_sim/server.hpp"

using linebox_sim::SimServer;

namespace {

std::string hex_report(const linebox_sim::Report& r) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < r.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", r[i]);
        s += b;
    }
    return s;
}

bool parse_int(const std::string& s, long* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    *v = std::strtol(s.c_str(), &end, 0);
    return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: linebox-sim FOLDER [--boxes N] [--firmware 0xNN] [--tick-ms MS]\n");
        return 2;
    }
    std::string folder = argv[1];
    long boxes = 1, firmware = 0x31, tick_ms = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        long v = 0;
        if (!parse_int(argv[i + 1], &v)) {
            std::fprintf(stderr, "bad value for %s\n", opt.c_str());
            return 2;
        }
        if (opt == "--boxes" && v >= 0 && v <= 64) boxes = v;
        else if (opt == "--firmware" && v >= 0 && v <= 255) firmware = v;
        else if (opt == "--tick-ms" && v >= 0 && v <= 60000) tick_ms = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    ::mkdir(folder.c_str(), 0700);
    try {
        SimServer server(folder);
        for (long i = 0; i < boxes; ++i) {
            linebox_sim::BoxConfig cfg;
            cfg.firmware = static_cast<uint8_t>(firmware);
            server.add_box(cfg);
        }
        if (tick_ms > 0 && boxes > 0) server.start_ticker(0, static_cast<int>(tick_ms));
        linebox_sim::AudioEndpoints audio(server);
        std::cout << "ready " << folder << std::endl;
        int current = 0;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::string r;
            if (line == "capturing") {
                std::cout << "ok capturing " << (audio.capturing(current) ? 1 : 0) << std::endl;
                continue;
            }
            if (linebox_sim::audio_command(audio, current, line, r)) {
                std::cout << r << std::endl;
                continue;
            }
            std::istringstream in(line);
            std::string cmd, a1, a2, a3;
            in >> cmd >> a1 >> a2 >> a3;
            long v1 = 0, v2 = 0, v3 = 0;
            bool h1 = parse_int(a1, &v1), h2 = parse_int(a2, &v2), h3 = parse_int(a3, &v3);
            std::ostringstream out;
            if (cmd.empty()) continue;
            int slot = h1 ? static_cast<int>(v1) : current;
            if (cmd == "quit") {
                std::cout << "ok quit" << std::endl;
                break;
            } else if ((cmd == "box" || cmd == "plug" || cmd == "unplug" || cmd == "status" || cmd == "outputs") &&
                       !server.has_slot(slot)) {
                out << "error no box " << slot;
            } else if (cmd == "box" && h1) {
                current = slot;
                out << "ok box " << current;
            } else if (cmd == "plug") {
                server.plug(slot);
                out << "ok plug " << slot;
            } else if (cmd == "unplug") {
                server.unplug(slot);
                out << "ok unplug " << slot;
            } else if (cmd == "line" && h1 && v1 >= 0 && v1 <= 255) {
                server.line(current, static_cast<uint8_t>(v1));
                out << "ok line " << v1;
            } else if (cmd == "tick" && h1 && v1 >= 0 && v1 <= 100000) {
                server.tick(current, static_cast<int>(v1));
                out << "ok tick " << v1;
            } else if (cmd == "ring" && h1 && h2 && h3 && v1 >= 0 && v1 <= 1000 && v2 >= 0 && v3 >= 0 &&
                       v2 <= 600000 && v3 <= 600000) {
                server.ring(current, static_cast<int>(v1), static_cast<int>(v2), static_cast<int>(v3));
                out << "ok ring " << v1;
            } else if (cmd == "voltage" && h1 && v1 >= 0 && v1 <= 255) {
                server.box(current).set_voltage(static_cast<uint8_t>(v1));
                out << "ok voltage " << v1;
            } else if (cmd == "outputs") {
                // Every report the box has received, oldest first, on one line.
                auto outs = server.box(slot).outputs();
                out << "ok outputs " << outs.size();
                for (size_t i = 0; i < outs.size(); ++i) out << (i ? ", " : " ") << hex_report(outs[i]);
            } else if (cmd == "status") {
                auto& b = server.box(slot);
                auto outs = b.outputs();
                char fw[8];
                std::snprintf(fw, sizeof fw, "0x%02x", b.config().firmware);
                out << "ok status box=" << slot << " plugged=" << server.plugged(slot)
                    << " connections=" << server.connections(slot) << " firmware=" << fw
                    << " hang=" << int(b.hang_threshold()) << " hookoff=" << int(b.hookoff_threshold())
                    << " voltage_on=" << b.voltage_on() << " voltage=" << int(b.voltage())
                    << " outputs=" << outs.size() << " last=" << (outs.empty() ? "-" : hex_report(outs.back()));
            } else {
                out << "error bad command: " << line;
            }
            std::cout << out.str() << std::endl;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linebox-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
