#include "linebox/services/port_ref.hpp"

namespace linebox::services {

using qv::audio::system_port;

std::vector<qv::audio::Endpoint> SystemPortRef::endpoints(qv::audio::Direction d) {
    return system_port().endpoints(d);
}
bool SystemPortRef::get_mute(const std::string& name, qv::audio::Direction d, bool& muted) {
    return system_port().get_mute(name, d, muted);
}
bool SystemPortRef::set_mute(const std::string& name, qv::audio::Direction d, bool mute) {
    return system_port().set_mute(name, d, mute);
}
std::unique_ptr<qv::audio::CaptureStream> SystemPortRef::open_capture(const std::string& name,
                                                                      qv::audio::PacketFn on_packet) {
    return system_port().open_capture(name, std::move(on_packet));
}
std::unique_ptr<qv::audio::PlaybackStream> SystemPortRef::open_playback(const std::string& name,
                                                                        qv::audio::DoneFn on_done) {
    return system_port().open_playback(name, std::move(on_done));
}
std::string SystemPortRef::last_error() { return system_port().last_error(); }

SystemPortRef& system_port_ref() {
    static SystemPortRef ref;
    return ref;
}

}  // namespace linebox::services
