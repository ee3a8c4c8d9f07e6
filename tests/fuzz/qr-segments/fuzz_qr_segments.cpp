// The segment parser on random bit strings: first byte the version, every further byte eight bits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
void message(const char*) {}
}  // namespace glyphread

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int version = data[0] % 40 + 1;
    std::vector<uint8_t> bits;
    for (size_t i = 1; i < size && bits.size() < 3706 * 8; ++i)
        for (int b = 7; b >= 0; --b) bits.push_back((data[i] >> b) & 1);
    // Exactly the buffer size, so that any write past it is caught.
    std::vector<uint8_t> text(glyphread::kTextSize);
    uint32_t length = 0;
    const int r = glyphread::parse_data_segments(version, bits.data(), static_cast<int>(bits.size()), text.data(), length);
    if ((r != 0 && r != 1) || length > glyphread::kTextSize) __builtin_trap();
    return 0;
}
