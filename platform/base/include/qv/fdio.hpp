#pragma once
// Whole writes on non-blocking descriptors, shared by the serial, socket and device layers.
#include <cstddef>

namespace qv {

// Writes all of data, waiting up to timeout_ms (real milliseconds) for room each time the
// descriptor is full. Sockets are written with MSG_NOSIGNAL, so a closed peer is an error,
// never a signal. On failure *error holds the errno (ETIMEDOUT when the wait ran out).
bool write_all(int fd, const void* data, std::size_t size, int timeout_ms, int* error, bool socket = false);

}  // namespace qv
