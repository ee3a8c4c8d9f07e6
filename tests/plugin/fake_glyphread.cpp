// A stand-in decoder for the scanning tests: finds nothing, takes as long as the test asks
// inside Glyphread, and counts its calls. Built without GlyphreadFree as well, for a library
// that lacks an entry point.
#include <time.h>

#include <cstdint>

#include "glyphread.h"

extern "C" {

__attribute__((visibility("default"))) int fake_glyphread_calls = 0;
__attribute__((visibility("default"))) int fake_glyphread_inside = 0;
__attribute__((visibility("default"))) int fake_glyphread_sleep_ms = 300;

__attribute__((visibility("default"))) GlyphResult* GlyphreadInit(GlyphResult* r) {
    if (r) *r = GlyphResult{nullptr, 0};
    return r;
}

__attribute__((visibility("default"))) int32_t Glyphread(const GlyphImage*, GlyphRect*, GlyphResult* r) {
    __atomic_store_n(&fake_glyphread_inside, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&fake_glyphread_calls, 1, __ATOMIC_SEQ_CST);
    const int ms = __atomic_load_n(&fake_glyphread_sleep_ms, __ATOMIC_SEQ_CST);
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
    if (r) *r = GlyphResult{nullptr, 0};
    __atomic_store_n(&fake_glyphread_inside, 0, __ATOMIC_SEQ_CST);
    return 1;
}

#ifndef FAKE_WITHOUT_FREE
__attribute__((visibility("default"))) void GlyphreadFree(GlyphResult* r) {
    if (r) *r = GlyphResult{nullptr, 0};
}
#endif

}  // extern "C"
