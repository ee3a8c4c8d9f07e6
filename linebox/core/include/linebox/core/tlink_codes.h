#pragma once
// Renderers for the codes shared with the caller: each appends one fragment to the log line
// being built (the caller holds the logger's lock) and returns the stream so they chain.
#include <cstdint>
#include <ostream>

#include "harlo_tlink.h"

namespace tlink {

// A run of bytes for the hex-dump writer; it does not own the bytes.
struct HexDump {
    const uint8_t* bytes;
    int32_t count;
    int32_t flags;
    int32_t per_line;
};

// The texts that follow the number ("" never: unknown codes get the fallback text).
const char* line_state_text(int32_t state);
const char* event_code_text(int32_t code);
const char* error_code_text(int32_t code);

std::ostream& put_line_state(std::ostream& os, int32_t state);
std::ostream& put_event_code(std::ostream& os, int32_t code);
std::ostream& put_error_code(std::ostream& os, int32_t code);
// Local time now (through qv::clock()) as "hh:mm:ss ".
std::ostream& put_clock_time(std::ostream& os);
HexDump make_hex_dump(const uint8_t* bytes, int32_t count, int32_t flags, int32_t per_line);

}  // namespace tlink
