// The three exports and the conversion of the search rectangle into the grey working image.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {

namespace {

struct ScratchSet {
    std::vector<uint8_t> buf[static_cast<int>(Scratch::Count)];
};
thread_local ScratchSet t_scratch;
constexpr size_t kKeptScratch = 8u << 20;  // what stays allocated between calls

}  // namespace

uint8_t* scratch(Scratch slot, size_t bytes) {
    std::vector<uint8_t>& b = t_scratch.buf[static_cast<int>(slot)];
    try {
        if (b.size() < bytes) b.resize(bytes);  // new bytes are zero: the counter plane relies on it
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return b.data();
}

void trim_scratch() {
    for (std::vector<uint8_t>& b : t_scratch.buf)
        if (b.size() > kKeptScratch) std::vector<uint8_t>().swap(b);
}

void clamp_rect(uint32_t width, uint32_t height, GlyphRect& r) {
    // Unsigned on purpose: a negative coordinate counts as a very large one.
    r.left = std::min(r.left, width - 1);
    r.right = std::min(r.right, width - 1);
    r.top = std::min(r.top, height - 1);
    r.bottom = std::min(r.bottom, height - 1);
    if (r.left == r.right) {
        r.left = 0;
        r.right = width - 1;
    }
    if (r.top == r.bottom) {
        r.top = 0;
        r.bottom = height - 1;
    }
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
}

bool fill_grey(const GlyphImage& image, const GlyphRect& r, GlyphWork& work) {
    if (static_cast<int32_t>(r.left) < 0 || static_cast<int32_t>(r.top) < 0 || r.left >= r.right ||
        r.top >= r.bottom || r.right > image.width - 1 || r.bottom > image.height - 1)
        return false;
    const unsigned bpp = image.bitsPerPixel;
    const size_t stride = ((static_cast<size_t>(bpp) * image.width + 31) / 32) * 4;
    uint8_t grey[256] = {0};
    if (bpp <= 8) {
        const unsigned entries = 1u << bpp;
        for (unsigned i = 0; i < entries; ++i) {
            const GlyphPaletteEntry& e = image.palette[i];
            grey[i] = static_cast<uint8_t>((e.red + e.green + e.blue) / 3);
        }
    }
    bool identity = bpp == 8;  // a grey palette: the indices are the grey values
    for (unsigned i = 0; identity && i < 256; ++i) identity = grey[i] == i;
    const uint32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* src = image.bits + stride * (image.height - 1 - (r.top + row));
        uint8_t* out = work.pixels + static_cast<size_t>(row) * w;
        if (identity) {  // the plug-in's case
            std::memcpy(out, src + r.left, w);
            continue;
        }
        if (bpp == 8) {
            const uint8_t* in = src + r.left;
            for (uint32_t i = 0; i < w; ++i) out[i] = grey[in[i]];
            continue;
        }
        for (uint32_t i = 0; i < w; ++i) {
            const uint32_t c = r.left + i;
            switch (bpp) {
            case 1: out[i] = grey[(src[c / 8] >> (7 - c % 8)) & 1]; break;
            case 4: out[i] = grey[(c % 2 == 0) ? (src[c / 2] >> 4) : (src[c / 2] & 0x0F)]; break;
            case 8: out[i] = grey[src[c]]; break;
            default: out[i] = static_cast<uint8_t>((src[3 * c] + src[3 * c + 1] + src[3 * c + 2]) / 3); break;
            }
        }
    }
    return true;
}

}  // namespace glyphread

using namespace glyphread;

extern "C" {

__attribute__((visibility("default"))) GlyphResult* GlyphreadInit(GlyphResult* result) {
    if (result) {
        result->items = nullptr;
        result->count = 0;
    }
    return result;
}

__attribute__((visibility("default"))) void GlyphreadFree(GlyphResult* result) {
    if (!result) return;
    if (result->items) {
        for (uint32_t i = 0; i < result->count; ++i) std::free(result->items[i].data);
        std::free(result->items);
    }
    result->items = nullptr;
    result->count = 0;
}

__attribute__((visibility("default"))) int32_t Glyphread(const GlyphImage* image, GlyphRect* rect,
                                                         GlyphResult* result) {
    if (!rect || !image || !result) return GLYPHREAD_NULL_ARGUMENT;
    const unsigned bpp = image->bitsPerPixel;
    if (!image->bits || image->width == 0 || image->height == 0) return GLYPHREAD_NO_PIXELS;
    // Depths other than these, or an indexed picture without its colour table, have nothing to read.
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) || (bpp <= 8 && !image->palette)) return GLYPHREAD_NO_PIXELS;
    // A picture larger than a 32-bit address space holds (4-gigapixel sizes, or a top-down picture
    // passed with its negative height wrapped to a huge one) cannot be the caller's memory: its
    // rows would be read far outside it.
    const uint64_t stride = ((static_cast<uint64_t>(bpp) * image->width + 31) / 32) * 4;
    if (image->width > INT32_MAX || image->height > INT32_MAX || stride * image->height > UINT32_MAX)
        return GLYPHREAD_NO_MEMORY;
    try {
        clamp_rect(image->width, image->height, *rect);
        const size_t w = static_cast<size_t>(rect->right) - rect->left + 1;
        const size_t h = static_cast<size_t>(rect->bottom) - rect->top + 1;
        if (w > SIZE_MAX / 2 / h) return GLYPHREAD_NO_MEMORY;
        uint8_t* grey = scratch(Scratch::Grey, 2 * w * h);
        if (!grey) return GLYPHREAD_NO_MEMORY;
        GlyphWork work;
        work.pixels = grey;
        work.width = static_cast<int32_t>(w);
        work.height = static_cast<int32_t>(h);
        work.sourceBits = static_cast<int32_t>(bpp);
        // Zero-filled when nothing is read, so that a picture one pixel wide or high gives a defined, empty image.
        if (!fill_grey(*image, *rect, work)) std::memset(grey, 0, 2 * w * h);
        result->items = nullptr;
        result->count = 0;
        result->items = static_cast<GlyphSymbol*>(std::calloc(GLYPHREAD_MAX_SYMBOLS, sizeof(GlyphSymbol)));
        if (!result->items) return GLYPHREAD_NO_MEMORY;
        // A search that ran out of memory (for its work planes, a symbol's text buffer or anything
        // else) is a failure, not an empty or short list; what it stored stays for GlyphreadFree.
        const int status = locate_and_decode_symbols(work, rect, GLYPHREAD_MAX_SYMBOLS, result);
        trim_scratch();
        return status == 768 || status == 2 ? GLYPHREAD_NO_MEMORY : GLYPHREAD_OK;
    } catch (...) {
        return GLYPHREAD_NO_MEMORY;
    }
}

}  // extern "C"
