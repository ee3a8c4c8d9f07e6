#include "qv/hid.hpp"

namespace qv::hid {


// Short items only carry what matters here: the global usage page (with push/pop), the
// local usages (a 4-byte usage holds its own page in the high half) and collections.
std::optional<std::vector<Usage>> top_level_usages(const uint8_t* d, size_t len) {
    std::vector<Usage> out;
    uint16_t page = 0;
    std::vector<uint16_t> page_stack;
    Usage usage{0, 0};  // first local usage since the last main item
    bool have_usage = false;
    int depth = 0;
    size_t i = 0;
    while (i < len) {
        uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i + 2 >= len) return std::nullopt;
            size_t size = d[i + 1];
            if (i + 3 + size > len) return std::nullopt;
            i += 3 + size;
            continue;
        }
        size_t size = prefix & 0x03;
        if (size == 3) size = 4;
        if (i + 1 + size > len) return std::nullopt;
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k) value |= uint32_t(d[i + 1 + k]) << (8 * k);
        uint8_t type = (prefix >> 2) & 0x03;
        uint8_t tag = prefix >> 4;
        i += 1 + size;
        if (type == 1) {  // global
            if (tag == 0x0) page = static_cast<uint16_t>(value);
            else if (tag == 0xA) page_stack.push_back(page);
            else if (tag == 0xB) {
                if (page_stack.empty()) return std::nullopt;
                page = page_stack.back();
                page_stack.pop_back();
            }
        } else if (type == 2) {  // local
            if (tag == 0x0 && !have_usage) {
                have_usage = true;
                if (size == 4) usage = Usage{static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)};
                else usage = Usage{page, static_cast<uint16_t>(value)};
            }
        } else if (type == 0) {  // main
            if (tag == 0xA) {    // collection
                if (depth == 0 && value == 0x01) out.push_back(have_usage ? usage : Usage{page, 0});
                ++depth;
            } else if (tag == 0xC) {  // end collection
                if (depth == 0) return std::nullopt;
                --depth;
            }
            have_usage = false;
        }
    }
    if (depth != 0) return std::nullopt;
    return out;
}

}  // namespace qv::hid
