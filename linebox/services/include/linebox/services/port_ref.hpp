#pragma once
// The process's audio port, looked up at every call: a box's mixing port built over it at
// construction then opens the same endpoints as the capture and tone classes, which look the
// port up when they open (a test may put its own port in place after the device exists).
#include "qv/audio/port.hpp"

namespace linebox::services {

class SystemPortRef : public qv::audio::Port {
public:
    std::vector<qv::audio::Endpoint> endpoints(qv::audio::Direction d) override;
    bool get_mute(const std::string& name, qv::audio::Direction d, bool& muted) override;
    bool set_mute(const std::string& name, qv::audio::Direction d, bool mute) override;
    std::unique_ptr<qv::audio::CaptureStream> open_capture(const std::string& name,
                                                           qv::audio::PacketFn on_packet) override;
    std::unique_ptr<qv::audio::PlaybackStream> open_playback(const std::string& name,
                                                             qv::audio::DoneFn on_done) override;
    std::string last_error() override;
};

// One for the process.
SystemPortRef& system_port_ref();

// `port` itself, or the process's port looked up at every call when it is nullptr.
inline qv::audio::Port& port_or_system(qv::audio::Port* port) { return port ? *port : system_port_ref(); }

}  // namespace linebox::services
