/* glyphimage: the image library beside the QR decoder. It allocates and releases the pixel
 * area and the colour table of a GlyphImage (glyphread.h); the caller sets the picture's size
 * and depth. */
#ifndef GLYPHIMAGE_H
#define GLYPHIMAGE_H

#include "glyphread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Puts the record into the empty state: no pixels, no colour table, size and depth 0. */
void GlrInitImage(GlyphImage* image);
/* Allocates pixelBytes of pixels and paletteBytes of colour table (either may be 0 bytes of
 * colour table), releasing what the record held; 1 when both were allocated, else 0 with
 * nothing held. */
int GlrCreateImage(GlyphImage* image, int pixelBytes, int paletteBytes);
/* Releases what GlrCreateImage allocated; safe on an empty record and when called twice. */
void GlrFreeImage(GlyphImage* image);

#ifdef __cplusplus
}
#endif

#endif
