#include <atomic>
#include <cstdlib>

#include "qv/audio/alsa_port.hpp"
#include "qv/audio/socket_port.hpp"

namespace qv::audio {

namespace {
std::atomic<Port*> g_override{nullptr};

Port& make_default() {
    // The simulated boxes' endpoints when QV_LINEBOX_SIM names their folder, else ALSA.
    const char* sim = std::getenv("QV_LINEBOX_SIM");
    static std::unique_ptr<Port> p = sim && *sim ? make_socket_port(sim) : std::make_unique<AlsaPort>();
    return *p;
}
}  // namespace

Port& system_port() {
    if (Port* p = g_override.load()) return *p;
    static Port& def = make_default();
    return def;
}

void set_system_port(Port* p) { g_override.store(p); }

}  // namespace qv::audio
