// The decoder of one scan: glyphimage.so and glyphread.so from the plug-in's folder, the grey
// image they share, and the steps that turn one camera frame into a text.
#include <algorithm>
#include <cstring>

#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/qr_scan.hpp"

namespace qelvanto {

void grey_palette(GlyphPaletteEntry palette[256]) {
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        palette[i] = GlyphPaletteEntry{v, v, v, 0};
    }
}

int choose_device(const std::vector<qv::video::DeviceInfo>& devices, const std::string& wanted) {
    if (devices.empty()) return -1;
    if (!wanted.empty())
        for (size_t i = 1; i < devices.size(); ++i)
            if (devices[i].name == wanted) return static_cast<int>(i);
    return 0;  // the first one serves when no other matches (it may match itself)
}

bool QrDecoder::load(const std::string& folder, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        unload();
        return false;
    };
    if (!image_lib_.open(folder + "glyphimage.so")) return fail(image_lib_.error());
    if (!read_lib_.open(folder + "glyphread.so")) return fail(read_lib_.error());
    init_image_ = image_lib_.function<void(GlyphImage*)>("GlrInitImage");
    create_image_ = image_lib_.function<int(GlyphImage*, int, int)>("GlrCreateImage");
    free_image_ = image_lib_.function<void(GlyphImage*)>("GlrFreeImage");
    init_ = read_lib_.function<GlyphResult*(GlyphResult*)>("GlyphreadInit");
    read_ = read_lib_.function<int32_t(const GlyphImage*, GlyphRect*, GlyphResult*)>("Glyphread");
    free_ = read_lib_.function<void(GlyphResult*)>("GlyphreadFree");
    if (!init_image_ || !create_image_ || !free_image_ || !init_ || !read_ || !free_)
        return fail("an entry point is missing");
    rect_ = GlyphRect{};
    init_image_(&image_);
    GlyphPaletteEntry palette[256];
    grey_palette(palette);
    if (create_image_(&image_, static_cast<int>(kScanPixels), static_cast<int>(sizeof palette)) != 1 ||
        !image_.bits || !image_.palette) {
        free_image_(&image_);  // whatever it may have taken
        return fail("the image could not be made");
    }
    image_made_ = true;
    std::memcpy(image_.palette, palette, sizeof palette);
    image_.width = kScanWidth;
    image_.height = kScanHeight;
    image_.bitsPerPixel = 8;
    init_(&result_);
    return true;
}

std::optional<std::string> QrDecoder::decode(const uint8_t* frame) {
    if (!read_ || !image_made_) return std::nullopt;
    copy_luma(frame, image_.bits, kScanPixels);
    std::optional<std::string> text;
    if (read_(&image_, &rect_, &result_) == GLYPHREAD_OK && result_.count >= 1 && result_.items) {
        const GlyphSymbol& s = result_.items[0];
        std::string_view data(reinterpret_cast<const char*>(s.data), s.data ? std::min<uint32_t>(s.length, GLYPHREAD_DATA_SIZE) : 0);
        data = data.substr(0, data.find('\0'));  // the text ends at its first zero byte
        data = cut_utf8(data, kDecodedTextMax);
        if (!data.empty()) text = std::string(data);
    }
    free_(&result_);
    return text;
}

void QrDecoder::release() {
    if (free_) free_(&result_);
    if (image_made_ && free_image_) free_image_(&image_);
    image_made_ = false;
}

void QrDecoder::unload() {
    release();
    init_image_ = nullptr;
    create_image_ = nullptr;
    free_image_ = nullptr;
    init_ = nullptr;
    read_ = nullptr;
    free_ = nullptr;
    image_lib_.close();
    read_lib_.close();
}

}  // namespace qelvanto
