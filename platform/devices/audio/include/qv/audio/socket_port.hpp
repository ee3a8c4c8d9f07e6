#pragma once
// The audio endpoints of simulated line boxes (linebox-sim), in the folder that
// QV_LINEBOX_SIM names. Each box offers one capture and one playback endpoint under its
// audio function's name.
#include "qv/audio/port.hpp"

namespace qv::audio {

std::unique_ptr<Port> make_socket_port(const std::string& folder);

}  // namespace qv::audio
