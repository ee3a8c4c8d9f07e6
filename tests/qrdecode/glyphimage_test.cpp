// glyphimage.so loaded by path as the plug-in loads it: the record's empty state, allocation of
// both areas, and releases that are safe to repeat.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "glyphimage.h"

namespace {

struct Lib {
    void* h = dlopen(QV_OUT_DIR "/glyphimage.so", RTLD_NOW | RTLD_LOCAL);
    ~Lib() {
        if (h) dlclose(h);
    }
    template <class F>
    F* fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(h, name));
    }
};

TEST(GlyphImage, CreateFreeAndTheirRepeats) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto init = lib.fn<void(GlyphImage*)>("GlrInitImage");
    auto create = lib.fn<int(GlyphImage*, int, int)>("GlrCreateImage");
    auto release = lib.fn<void(GlyphImage*)>("GlrFreeImage");
    ASSERT_TRUE(init && create && release);

    GlyphImage img;
    std::memset(&img, 0xA5, sizeof img);  // whatever the caller's stack held
    init(&img);
    EXPECT_EQ(img.bits, nullptr);
    EXPECT_EQ(img.palette, nullptr);
    EXPECT_EQ(img.width | img.height | img.bitsPerPixel, 0u);
    release(&img);  // only initialised: nothing to release

    ASSERT_EQ(create(&img, 76800, 1024), 1);
    ASSERT_NE(img.bits, nullptr);
    ASSERT_NE(img.palette, nullptr);
    std::memset(img.bits, 1, 76800);  // both areas have the sizes asked (ASan checks)
    std::memset(img.palette, 2, 1024);
    ASSERT_EQ(create(&img, 16, 0), 1);  // a second create replaces the first areas
    std::memset(img.bits, 3, 16);
    for (int bad : {0, -1}) EXPECT_EQ(create(&img, bad, 1024), 0);
    EXPECT_EQ(img.bits, nullptr);  // a failed create holds nothing
    EXPECT_EQ(img.palette, nullptr);
    ASSERT_EQ(create(&img, 76800, 1024), 1);
    release(&img);
    EXPECT_EQ(img.bits, nullptr);
    EXPECT_EQ(img.palette, nullptr);
    release(&img);
    init(nullptr);
    release(nullptr);
    EXPECT_EQ(create(nullptr, 1, 1), 0);
}

}  // namespace
