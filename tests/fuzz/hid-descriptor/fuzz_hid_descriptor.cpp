// Report descriptors come from any device on the bus: the parser must take anything.
#include <cstddef>
#include <cstdint>

#include "qv/hid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto usages = qv::hid::top_level_usages(data, size);
    if (usages && usages->size() > size) __builtin_trap();  // every collection takes bytes
    return 0;
}
