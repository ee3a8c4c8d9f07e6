#pragma once
// One forwarding exchange with the terminal's bank host over TCP. The block goes out as the
// terminal gave it; the host answers with a 2-byte big-endian length and that many bytes,
// and the whole answer (length included) goes back to the terminal.
//
// The host is plain TCP and not authenticated: the payload's protection is the terminal's
// own business, the library only carries it.
#include <string>

#include "poslib/comdata.hpp"
#include "poslib/pos_ui.hpp"

namespace pos {

// 0 with `answer` set, -114 (no complete answer in time) or -115 (connection error).
int send_to_host(const Bytes& data, Bytes& answer, const std::string& host, long port, long timeout_s,
                 const std::string& message, float cx, float cy, PosUi& ui, const Timing& timing);

}  // namespace pos
