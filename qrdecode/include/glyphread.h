/* glyphread: finds and decodes the QR symbols in a rectangle of a device-independent bitmap.
 * Callers outside this tree compile against these records; their layout is fixed. */
#ifndef GLYPHREAD_H
#define GLYPHREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One colour-table entry: blue, green, red, reserved. */
typedef struct GlyphPaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} GlyphPaletteEntry;

/* The caller's picture, read only. Rows bottom-up, each padded to a multiple of 4 bytes. */
typedef struct GlyphImage {
    uint32_t width;
    uint32_t height;
    uint8_t* bits;
    GlyphPaletteEntry* palette; /* 2^bitsPerPixel entries; read only when bitsPerPixel <= 8 */
    uint16_t bitsPerPixel;      /* 1, 4, 8 or 24 */
} GlyphImage;

/* Search rectangle, inclusive, rows counted from the top; the clamped rectangle is written back. */
typedef struct GlyphRect {
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
} GlyphRect;

/* One decoded symbol; points are in rectangle coordinates. */
typedef struct GlyphSymbol {
    int32_t x1, y1; /* finder centre at the right-angled corner */
    int32_t x2, y2; /* second finder centre */
    int32_t x3, y3; /* third finder centre */
    int32_t x4, y4; /* x3 + x2 - x1, y3 + y2 - y1 */
    uint8_t* data;  /* 8000-byte buffer holding the text */
    uint32_t length; /* meaningful bytes of data, no terminator */
} GlyphSymbol;

/* The result list; its contents belong to the library until GlyphreadFree. */
typedef struct GlyphResult {
    GlyphSymbol* items; /* room for 500, or null */
    uint32_t count;
} GlyphResult;

enum {
    GLYPHREAD_OK = 1,
    GLYPHREAD_NO_MEMORY = 768,
    GLYPHREAD_NO_PIXELS = 769,
    GLYPHREAD_NULL_ARGUMENT = 770
};

#define GLYPHREAD_VERSION "2, 0, 0, 0"
#define GLYPHREAD_MAX_SYMBOLS 500
#define GLYPHREAD_DATA_SIZE 8000

GlyphResult* GlyphreadInit(GlyphResult* result);
/* Calling Glyphread twice without GlyphreadFree between loses the first list. GLYPHREAD_NO_MEMORY
   also when the search ran out of memory; the symbols stored before that stay for GlyphreadFree. */
int32_t Glyphread(const GlyphImage* image, GlyphRect* rect, GlyphResult* result);
void GlyphreadFree(GlyphResult* result);

#ifdef __cplusplus
}
#endif

#endif
