#pragma once
// What a PNG file says of itself, read from its bytes (IHDR and pHYs), independently of the
// picture code under test.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace qvtest {

struct PngInfo {
    bool png = false;
    uint32_t width = 0, height = 0;
    double dpi = 0;  // 0: no physical resolution recorded
};

inline PngInfo probe_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngInfo info;
    if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return info;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
        return v;
    };
    info.png = true;
    info.width = be32(16);
    info.height = be32(20);
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t len = be32(at);
        const std::string type = b.substr(at + 4, 4);
        if (type == "pHYs" && len == 9 && b[at + 16] == 1) info.dpi = be32(at + 8) * 0.0254;
        if (type == "IEND" || len > b.size()) break;
        at += 12 + len;
    }
    return info;
}

}  // namespace qvtest
