#include <gtest/gtest.h>

#include <thread>

#include "linebox/audio/wave_buffers.hpp"

using namespace linebox::audio;

TEST(WaveRings, EmptyAndFullFollowTheIndices) {
    struct Row { int read, write; bool empty, full; };
    const Row rows51[] = {{0, 0, true, false}, {0, 50, false, true}, {17, 16, false, true}, {16, 16, true, false}, {3, 10, false, false}};
    WaveHdrRing hr;
    for (auto r : rows51) {
        hr.set_indices(r.read, r.write);
        EXPECT_EQ(hr.is_empty(), r.empty) << r.read << "," << r.write;
        EXPECT_EQ(hr.is_full(), r.full) << r.read << "," << r.write;
    }
    const Row rows1201[] = {{0, 0, true, false}, {0, 1200, false, true}, {17, 16, false, true}, {600, 600, true, false}};
    static WaveFrameQueue q;
    for (auto r : rows1201) {
        q.set_indices(r.read, r.write);
        EXPECT_EQ(q.is_empty(), r.empty) << r.read << "," << r.write;
        EXPECT_EQ(q.is_full(), r.full) << r.read << "," << r.write;
    }
}

TEST(WaveRings, AdvanceWrapsAndStopsAtTheEnds) {
    WaveHdrRing r;
    EXPECT_TRUE(r.is_empty());
    for (int i = 0; i < 50; ++i) r.advance_write();
    EXPECT_TRUE(r.is_full());
    r.advance_write();  // full: stays
    EXPECT_EQ(r.write_index(), 50);
    r.advance_read();
    r.advance_write();  // 50 wraps to 0, never 51
    EXPECT_EQ(r.write_index(), 0);
    r.clear();
    r.advance_read();  // empty: stays
    EXPECT_EQ(r.read_index(), 0);
    EXPECT_EQ(WaveHdrRing::capacity(), 50);

    static WaveFrameQueue q;
    q.set_indices(5, 1200);
    q.advance_write();
    EXPECT_EQ(q.write_index(), 0);
    q.set_indices(1200, 3);
    q.advance_read();
    EXPECT_EQ(q.read_index(), 0);
}

TEST(WaveRings, HeaderPointsAtItsOwnFrame) {
    WaveHdrEx<320> h;
    EXPECT_EQ(h.header()->data, h.data());
    EXPECT_EQ(h.header()->length, 320u);
    EXPECT_EQ(h.header()->flags, 0u);
}

namespace {
struct Probe : SharedWaveHdrEx<320> {
    explicit Probe(int* d) : dead(d) {}
    ~Probe() override { ++*dead; }
    int* dead;
};
}  // namespace

TEST(RefCount, AddRefReleaseAndDeleteAtZero) {
    int dead = 0;
    auto* p = new Probe(&dead);
    EXPECT_EQ(p->AddRef(), 1);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(dead, 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(dead, 1);

    auto* q = new Probe(&dead);
    q->AddRef();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([q] {
            for (int i = 0; i < 10000; ++i) {
                q->AddRef();
                q->Release();
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(q->GetRefCount(), 1);
    q->Release();
    EXPECT_EQ(dead, 2);
}

TEST(MmsyserrText, KnownAndUnknownCodes) {
    struct Row { long code; const char* text; };
    const Row rows[] = {
        {0, "错误码=MMSYSERR_NOERROR : no error"},
        {11, "错误码=MMSYSERR_INVALPARAM : invalid parameter passed"},
        {21, "错误码=MMSYSERR_MOREDATA : more data to be returned"},
        {32, "错误码=WAVERR_BADFORMAT : Attempted to open with an unsupported waveform-audio format"},
        {35, "错误码=WAVERR_SYNC : device is synchronous"},
        {22, "错误码=22 : 未知的错误"},
        {-1, "错误码=-1 : 未知的错误"},
    };
    for (auto r : rows) {
        std::string line = "x";
        mmsyserr_text(line, r.code);
        EXPECT_EQ(line, std::string("x") + r.text);
    }
    EXPECT_EQ(failed_line("outopen", 4), "++, outopen() failed! ,错误码=MMSYSERR_ALLOCATED : device already allocated");
}
