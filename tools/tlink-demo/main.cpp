// tlink-demo [--lib PATH] [--mode N] [--record FILE]
// Loads harlo_tlink.so (default: beside this program, else the build's program folder),
// opens it and prints every event as one line on stdout. With --record, an answered call is
// recorded A-law into FILE until the line goes idle or hangs. Commands on stdin, one per line:
//   state H | dtmf H DIGITS | stop H | quit
// Without commands it runs until stdin ends.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "harlo_tlink.h"
#include "qv/fs.hpp"
#include "qv/paths.hpp"

namespace {

struct Api {
    decltype(&tlink_open) open = nullptr;
    decltype(&tlink_close) close = nullptr;
    decltype(&tlink_get_line_state) line_state = nullptr;
    decltype(&tlink_send_dtmf) send_dtmf = nullptr;
    decltype(&tlink_record_file) record_file = nullptr;
    decltype(&tlink_stop_record) stop_record = nullptr;
    decltype(&tlink_play_file) play_file = nullptr;
};

Api g_api;
std::mutex g_out_m;
std::string g_record;
std::atomic<bool> g_recording{false};

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(g_out_m);
    std::cout << line << std::endl;
}

std::string text(intptr_t p) { return p ? std::string("\"") + reinterpret_cast<const char*>(p) + "\"" : "null"; }

int32_t on_event(TLINK_HANDLE h, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
    std::ostringstream os;
    os << "event handle=" << h << " code=" << code;
    switch (code) {
        case TLINK_EVENT_CALLER_ID:
            os << " number=" << text(p1) << " datetime=" << text(p2) << " name=" << text(p3);
            break;
        case TLINK_EVENT_DTMF_DOWN: os << " key=" << static_cast<char>(p1); break;
        case TLINK_EVENT_VOICE_DATA: os << " bytes=" << p2; break;
        default: os << " p1=" << p1 << " p2=" << p2 << " p3=" << p3 << " p4=" << p4; break;
    }
    say(os.str());
    if (!g_record.empty() && code == TLINK_EVENT_LINE_HOOK_OFF && !g_recording.exchange(true)) {
        say("record " + std::to_string(g_api.record_file(h, g_record.c_str(), 0)));
    }
    if (code == TLINK_EVENT_LINE_IDLE && g_recording.exchange(false)) {
        say("stop " + std::to_string(g_api.stop_record(h)));
    }
    if (code == TLINK_EVENT_LING_HANG) g_recording = false;  // the library stopped it
    return 0;
}

template <class F>
bool bind(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) std::fprintf(stderr, "tlink-demo: %s missing\n", name);
    return f != nullptr;
}

// The build keeps its tools apart from the program folder; a copy of this program installed
// beside the library uses that one.
std::string default_library() {
    std::string beside = qv::path_join(qv::exe_dir(), "harlo_tlink.so");
    return qv::file_exists(beside) ? beside : std::string(QV_PROGRAM_FOLDER "/harlo_tlink.so");
}

}  // namespace

int main(int argc, char** argv) {
    std::string lib_path = default_library();
    int mode = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--lib") {
            lib_path = argv[i + 1];
        } else if (opt == "--mode") {
            mode = std::atoi(argv[i + 1]);
        } else if (opt == "--record") {
            g_record = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: tlink-demo [--lib PATH] [--mode N] [--record FILE]\n");
            return 2;
        }
    }
    void* lib = dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "tlink-demo: %s\n", dlerror());
        return 1;
    }
    if (!bind(lib, "tlink_open", g_api.open) || !bind(lib, "tlink_close", g_api.close) ||
        !bind(lib, "tlink_get_line_state", g_api.line_state) || !bind(lib, "tlink_send_dtmf", g_api.send_dtmf) ||
        !bind(lib, "tlink_record_file", g_api.record_file) || !bind(lib, "tlink_stop_record", g_api.stop_record) ||
        !bind(lib, "tlink_play_file", g_api.play_file))
        return 1;
    say("open " + std::to_string(g_api.open(&on_event, mode)));
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, digits;
        int h = 0;
        in >> cmd >> h >> digits;
        if (cmd == "quit") break;
        if (cmd == "state") {
            say("state " + std::to_string(g_api.line_state(h)));
        } else if (cmd == "dtmf") {
            say("dtmf " + std::to_string(g_api.send_dtmf(h, digits.c_str())));
        } else if (cmd == "play") {
            say("play " + std::to_string(g_api.play_file(h, digits.c_str())));
        } else if (cmd == "stop") {
            say("stop " + std::to_string(g_api.stop_record(h)));
        } else if (!cmd.empty()) {
            say("error bad command: " + line);
        }
    }
    g_api.close();
    say("closed");
    dlclose(lib);
    return 0;
}
