/*
 * Manages the two heap blocks of a GlyphImage. GlrInitImage must come first on a fresh record,
 * since GlrCreateImage frees whatever pointers it finds there.
 */
#include "glyphimage.h"

#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) void GlrInitImage(GlyphImage* image) {
    if (!image) return;
    image->width = 0;
    image->height = 0;
    image->bits = nullptr;
    image->palette = nullptr;
    image->bitsPerPixel = 0;
}

__attribute__((visibility("default"))) void GlrFreeImage(GlyphImage* image) {
    if (!image) return;
    std::free(image->bits);
    std::free(image->palette);
    image->bits = nullptr;
    image->palette = nullptr;
}

__attribute__((visibility("default"))) int GlrCreateImage(GlyphImage* image, int pixelBytes, int paletteBytes) {
    if (!image) return 0;
    GlrFreeImage(image);
    // Refused sizes still cost the record its old contents, released just above.
    if (pixelBytes <= 0 || paletteBytes < 0) return 0;
    auto* bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(pixelBytes), 1));
    // The extra byte avoids calloc of size 0, which may return null and would pass for a failure.
    auto* palette = static_cast<GlyphPaletteEntry*>(std::calloc(static_cast<size_t>(paletteBytes) + 1, 1));
    if (!bits || !palette) {
        std::free(bits);
        std::free(palette);
        return 0;
    }
    image->bits = bits;
    image->palette = palette;
    return 1;
}

}  // extern "C"
