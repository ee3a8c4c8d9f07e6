// Decoders on several threads at once: the library keeps no shared working state.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "glyphread.h"
#include "qvtest/qr_fixture.hpp"

using namespace qrtest;

TEST(Threads, ConcurrentSearchesGiveTheSameResults) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the functions are reached
    // through dlsym.
    void* h = dlopen(QV_OUT_DIR "/glyphread.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto init = reinterpret_cast<GlyphResult* (*)(GlyphResult*)>(dlsym(h, "GlyphreadInit"));
    auto read = reinterpret_cast<int32_t (*)(const GlyphImage*, GlyphRect*, GlyphResult*)>(dlsym(h, "Glyphread"));
    auto release = reinterpret_cast<void (*)(GlyphResult*)>(dlsym(h, "GlyphreadFree"));
    ASSERT_TRUE(init && read && release);

    const int kThreads = 4;
    std::vector<std::string> texts;
    std::vector<Dib> frames;
    for (int i = 0; i < kThreads; ++i) {
        texts.push_back("thread " + std::to_string(i) + " card 00" + std::to_string(i * 7919));
        Canvas c(240, 200);
        Placement p;
        p.module = 3;
        p.angle = 20.0 * i;
        p.mirror = i == 3;
        draw(c, encode_bytes(texts[i], 2, QR_ECLEVEL_H), p);
        frames.push_back(pack(c, i % 2 ? 24 : 8));
    }
    // The threads just count failures here, and the single check follows after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Texts and frames are complete before the first thread starts and are only read from then on,
    // so they need no lock. The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 6; ++round) {
                GlyphResult r;
                init(&r);
                GlyphRect rect{0, 0, 0, 0};
                if (read(&frames[i].image, &rect, &r) != 1 || r.count != 1 ||
                    std::string(reinterpret_cast<char*>(r.items[0].data), r.items[0].length) != texts[i])
                    ++wrong;
                release(&r);
            }
        });
    // Joining has to come before dlclose, which may unmap the code that the threads are running.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    dlclose(h);
}
