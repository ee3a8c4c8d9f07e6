/*
 * Chooses the camera back end, treating an empty QV_CAMERA_SIM like an unset one.
 */
#include <cstdlib>

#include "qv/video.hpp"

namespace qv::video {

std::unique_ptr<Backend> make_system_backend() {
    const char* sim = std::getenv("QV_CAMERA_SIM");
    if (sim && *sim) return make_socket_backend(sim);
    return make_v4l2_backend();
}

}  // namespace qv::video
