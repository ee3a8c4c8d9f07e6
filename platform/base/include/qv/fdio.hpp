#pragma once
// Whole writes on non-blocking descriptors and connections to local sockets, shared by the
// serial, socket and device layers.
#include <cstddef>
#include <string>

namespace qv {

// Writes all of data, waiting up to timeout_ms (real milliseconds) for room each time the
// descriptor is full. Sockets are written with MSG_NOSIGNAL, so a closed peer is an error,
// never a signal. On failure *error holds the errno (ETIMEDOUT when the wait ran out).
bool write_all(int fd, const void* data, std::size_t size, int timeout_ms, int* error, bool socket = false);

// A connection to the local (AF_UNIX) socket at path, of the given type (SOCK_STREAM or
// SOCK_SEQPACKET, optionally with SOCK_NONBLOCK), closed on exec. The descriptor, or -1 with
// the errno in *error (ENAMETOOLONG for a path that a socket address cannot hold).
int connect_unix(const std::string& path, int type, int* error = nullptr);

}  // namespace qv
