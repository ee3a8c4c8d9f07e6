#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "qv/raster.hpp"

namespace qv::raster {

std::optional<std::string> png_encode(const Canvas& c, int dpi) {
    if (c.empty()) return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(c.width());
    image.height = static_cast<png_uint_32>(c.height());
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, c.bytes().data(), 0, nullptr)) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, c.bytes().data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    if (dpi > 0) {
        // The simplified writer has no resolution: a pHYs chunk goes in right after IHDR
        // (8-byte signature, then IHDR of 8 + 13 + 4 bytes), where the format allows it.
        const uint32_t ppm = static_cast<uint32_t>(std::lround(dpi / 0.0254));
        std::string chunk;
        auto be32 = [&chunk](uint32_t v) {
            for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        be32(9);
        chunk += "pHYs";
        be32(ppm);
        be32(ppm);
        chunk.push_back('\1');  // metres
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4)));
        be32(crc);
        out.insert(33, chunk);
    }
    return out;
}

std::optional<Canvas> png_decode(std::string_view bytes, int* dpi) {
    if (dpi) *dpi = 0;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(kMaxSide) ||
        image.height > static_cast<png_uint_32>(kMaxSide)) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    Canvas c(static_cast<int>(image.width), static_cast<int>(image.height), kWhite);
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, c.bytes().data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (dpi) {
        // The simplified reader keeps no resolution: read the pHYs chunk itself.
        const std::string_view sig("\x89PNG\r\n\x1a\n", 8);
        size_t at = 8;
        while (bytes.substr(0, 8) == sig && at + 12 <= bytes.size()) {
            auto be32 = [&](size_t p) {
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[p + i]);
                return v;
            };
            const uint32_t len = be32(at);
            const std::string_view type = bytes.substr(at + 4, 4);
            if (len > bytes.size() - at - 12) break;
            if (type == "pHYs" && len == 9 && bytes[at + 16] == 1) {
                *dpi = static_cast<int>(std::lround(be32(at + 8) * 0.0254));
                break;
            }
            if (type == "IDAT" || type == "IEND") break;
            at += 12 + len;
        }
    }
    return c;
}

}  // namespace qv::raster
