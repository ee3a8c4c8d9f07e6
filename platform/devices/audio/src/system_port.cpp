#include <atomic>

#include "qv/audio/alsa_port.hpp"

namespace qv::audio {

namespace {
std::atomic<Port*> g_override{nullptr};
}

Port& system_port() {
    if (Port* p = g_override.load()) return *p;
    static AlsaPort alsa;
    return alsa;
}

void set_system_port(Port* p) { g_override.store(p); }

}  // namespace qv::audio
