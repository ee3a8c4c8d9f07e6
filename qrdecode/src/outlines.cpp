// Outline tracing: every border of the edge map followed as a chain of codes, in scan order.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
namespace {

constexpr int kSearchStart[8] = {7, 7, 1, 1, 3, 3, 5, 5};

// Bit d of nb[i] is set when the pixel in direction d of pixel i is an edge pixel (2 or more).
// Whether a pixel is one never changes while borders are followed (the marks keep each pixel on
// its side of 2), so the follower reads these masks, taken once, and never the map it marks. The
// outer rows, and the first and last pixel between them, get none: a border never reaches them,
// their pixels being background (and their neighbours partly outside the map).
GLYPHREAD_VECTOR_CLONES void neighbour_masks(const uint8_t* __restrict edge, uint8_t* __restrict nb, long w, long n) {
    std::memset(nb, 0, w + 1);
    std::memset(nb + n - w - 1, 0, w + 1);
    const uint8_t *e0 = edge + 1, *e1 = edge + 1 - w, *e2 = edge - w, *e3 = edge - 1 - w, *e4 = edge - 1,
                  *e5 = edge + w - 1, *e6 = edge + w, *e7 = edge + w + 1;
    // The map holds 0 and 255 and the marks 1 and 254, so an edge pixel is one with its top bit
    // set: one signed comparison each, 32 pixels at a time (the compiler's own form of the
    // per-pixel test takes twice the operations).
    typedef int8_t Bytes __attribute__((vector_size(32)));
    long i = w + 1;
    for (; i + 32 <= n - w - 1; i += 32) {
        Bytes v0, v1, v2, v3, v4, v5, v6, v7;
        std::memcpy(&v0, e0 + i, 32);
        std::memcpy(&v1, e1 + i, 32);
        std::memcpy(&v2, e2 + i, 32);
        std::memcpy(&v3, e3 + i, 32);
        std::memcpy(&v4, e4 + i, 32);
        std::memcpy(&v5, e5 + i, 32);
        std::memcpy(&v6, e6 + i, 32);
        std::memcpy(&v7, e7 + i, 32);
        const Bytes m = ((v0 < 0) & 1) | ((v1 < 0) & 2) | ((v2 < 0) & 4) | ((v3 < 0) & 8) | ((v4 < 0) & 16) |
                        ((v5 < 0) & 32) | ((v6 < 0) & 64) | ((v7 < 0) & -128);
        std::memcpy(nb + i, &m, 32);
    }
    auto is = [](uint8_t v) { return static_cast<int8_t>(v) < 0 ? 1 : 0; };
    for (; i < n - w - 1; ++i)
        nb[i] = static_cast<uint8_t>(is(e0[i]) | is(e1[i]) << 1 | is(e2[i]) << 2 | is(e3[i]) << 3 | is(e4[i]) << 4 |
                                     is(e5[i]) << 5 | is(e6[i]) << 6 | is(e7[i]) << 7);
}

// One step of the follower as a lookup, for a pixel entered in direction prev whose neighbours in
// the directions of the bits of mask are edge pixels: the direction it moves on in, and how many
// background neighbours it passes over first (7: none of the seven searched is an edge pixel).
struct StepTable {
    struct Step {
        uint8_t found, passed;
    } step[8][256];
    constexpr StepTable() : step() {
        for (int prev = 0; prev < 8; ++prev)
            for (int mask = 0; mask < 256; ++mask) {
                Step s{0, 7};
                for (int k = 0; k < 7; ++k) {
                    const int d = (kSearchStart[prev] + k) & 7;
                    if (mask >> d & 1) {
                        s = Step{static_cast<uint8_t>(d), static_cast<uint8_t>(k)};
                        break;
                    }
                }
                step[prev][mask] = s;
            }
    }
};
constexpr StepTable kSteps;

// The steps for one map width: each with the index offset of its move, and the offsets of the
// directions searched from prev in the order searched (the eighth, the way back, is never passed).
template <class Index>
struct Follower {
    struct Move {
        Index offset;
        uint8_t found, passed;
    };
    long w = 0;
    long off[8];
    alignas(16) Index arc[8][8];
    Move move[8][256];
    void set_width(long width) {
        w = width;
        for (int d = 0; d < 8; ++d) off[d] = kDx[d] + kDy[d] * w;
        for (int prev = 0; prev < 8; ++prev) {
            for (int k = 0; k < 8; ++k) arc[prev][k] = static_cast<Index>(off[(kSearchStart[prev] + k) & 7]);
            for (int mask = 0; mask < 256; ++mask) {
                const StepTable::Step s = kSteps.step[prev][mask];
                move[prev][mask] = Move{static_cast<Index>(s.passed == 7 ? 0 : off[s.found]), s.found, s.passed};
            }
        }
    }
};

template <class Index>
const Follower<Index>& follower(long w) {
    thread_local Follower<Index> f;
    if (f.w != w) f.set_width(w);
    return f;
}

// Background pixels passed over while a border is followed are logged, and marked (1) when the
// border ends or the log fills: the follower does not read the map, so the order is free. The
// entries are pixel indexes, of 32 bits where the map has fewer than 2^31 pixels.
template <class Index>
struct PassedLog {
    static constexpr int kSize = 2048;
    Index at[kSize];
};

struct Border {
    bool outer = false;
    long start = 0, length = 0;
};

// The pixels of the eight directions searched from cur, in search order, into the log (the
// caller counts in those passed over).
template <class Index>
inline void log_arc(Index* __restrict to, long cur, const Index* __restrict arc) {
#ifdef __SSE2__
    if constexpr (sizeof(Index) == 4) {
        const __m128i c = _mm_set1_epi32(static_cast<int32_t>(cur));
        const __m128i* a = reinterpret_cast<const __m128i*>(arc);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi32(c, _mm_load_si128(a)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), _mm_add_epi32(c, _mm_load_si128(a + 1)));
        return;
    }
#endif
    for (int j = 0; j < 8; ++j) to[j] = static_cast<Index>(cur + arc[j]);
}

// Whether pixel idx starts a border: an outer one at itself, or a hole at its left neighbour. If
// it does, the pixel beside the start is marked, and the start and the follower's first previous
// and entry directions are given.
__attribute__((always_inline)) inline bool begin_border(uint8_t* __restrict edge, long idx, Border& b, long& start,
                                                        int& prev, int& entry) {
    const uint8_t v = edge[idx], left = edge[idx - 1];
    if (v == 255 && left < 10) {
        b.outer = true;
        start = idx;
        edge[idx - 1] = 1;
        prev = 7;
        entry = 5;
        return true;
    }
    if (v == 0 && left > 250) {
        b.outer = false;
        start = idx - 1;
        edge[idx] = 1;
        prev = 3;
        entry = 1;
        return true;
    }
    return false;
}

// Back at the start, having come in the direction opposite `back`: the start pixel's directions
// after `back` that are left to look at (seven in all are counted from the entry direction on),
// in order. The first that is_edge holds for continues the border; each one passed over goes to
// pass. -1 when none does.
template <class IsEdge, class Pass>
__attribute__((always_inline)) inline int look_past_back(int entry, int back, IsEdge is_edge, Pass pass) {
    int counted = 1, d = entry;
    while (d != back && counted < 7) {
        d = (d + 1) & 7;
        ++counted;
    }
    while (counted < 7) {
        d = (d + 1) & 7;
        ++counted;
        if (is_edge(d)) return d;
        pass(d);
    }
    return -1;
}

// The border that starts at pixel idx followed: false, with nothing written, when idx starts none.
// Otherwise the codes are in codes and every pixel the follower looked at is marked.
template <class Index>
bool follow_border(uint8_t* __restrict edge, const uint8_t* __restrict nb, const Follower<Index>& f,
                   uint8_t* __restrict codes, long maxCodes, long idx, Border& b, PassedLog<Index>& passed) {
    long start;
    int prev, entry;
    if (!begin_border(edge, idx, b, start, prev, entry)) return false;
    const typename Follower<Index>::Move* __restrict const moves = &f.move[0][0];
    const Index* __restrict const arcs = &f.arc[0][0];
    Index* __restrict const log = passed.at;
    int logged = 0;
    // Four marks a round: the log is padded to a multiple of four with copies of its last entry,
    // whose pixel is then marked again, which changes nothing. (Entries past `logged` are the
    // last step's unpassed neighbours, so they are overwritten, never marked; the log ends at
    // least four entries short of full.)
    auto flush = [&] {
        if (logged > 0) {
            const Index last = log[logged - 1];
            log[logged] = log[logged + 1] = log[logged + 2] = last;
            for (int i = 0; i < logged; i += 4) {
                edge[log[i]] = 1;
                edge[log[i + 1]] = 1;
                edge[log[i + 2]] = 1;
                edge[log[i + 3]] = 1;
            }
        }
        logged = 0;
    };
    long cur = start, n = 0;
    // The table row of the direction entered in, carried from step to step, so that only the two
    // loads and the add lie between one step's position and the next.
    const typename Follower<Index>::Move* row = moves + static_cast<size_t>(prev) * 256;
    for (;;) {
        if (logged > PassedLog<Index>::kSize - 16) flush();
        edge[cur] = 254;
        const typename Follower<Index>::Move m = row[static_cast<size_t>(nb[cur])];
        log_arc(log + logged, cur, arcs + 8 * prev);
        logged += m.passed;
        if (m.passed == 7 || n >= maxCodes) break;
        codes[n++] = m.found;
        cur += m.offset;
        prev = m.found;
        row = moves + static_cast<size_t>(prev) * 256;
        if (cur != start) continue;
        // Back at the start: look on past the direction we came from for a branch not yet followed.
        const int more = look_past_back(
            entry, (prev + 4) & 7, [&](int d) { return (nb[cur] >> d & 1) != 0; },
            [&](int d) { log[logged++] = static_cast<Index>(cur + f.off[d]); });
        if (more < 0 || n >= maxCodes) break;
        edge[cur] = 254;
        codes[n++] = static_cast<uint8_t>(more);
        cur += f.off[more];
        prev = more;
        row = moves + static_cast<size_t>(prev) * 256;
    }
    flush();
    b.start = start;
    b.length = n;
    return true;
}

// The same follower on the map itself, with a branch for each neighbour looked at: where borders
// run smooth the branches are foreseen and this is the faster; on noise the lookups are.
bool follow_border_on_map(uint8_t* __restrict edge, const long (&off)[8], uint8_t* __restrict codes, long maxCodes,
                          long idx, Border& b) {
    long start;
    int prev, entry;
    if (!begin_border(edge, idx, b, start, prev, entry)) return false;
    long cur = start, n = 0;
    for (;;) {
        edge[cur] = 254;
        int found = -1;
        for (int k = 0; k < 7; ++k) {
            const int d = (kSearchStart[prev] + k) & 7;
            uint8_t& q = edge[cur + off[d]];
            if (q >= 2) {
                found = d;
                break;
            }
            q = 1;
        }
        if (found < 0 || n >= maxCodes) break;
        codes[n++] = static_cast<uint8_t>(found);
        cur += off[found];
        prev = found;
        if (cur != start) continue;
        const int more = look_past_back(
            entry, (found + 4) & 7, [&](int d) { return edge[cur + off[d]] >= 2; }, [&](int d) { edge[cur + off[d]] = 1; });
        if (more < 0 || n >= maxCodes) break;
        edge[cur] = 254;
        codes[n++] = static_cast<uint8_t>(more);
        cur += off[more];
        prev = more;
    }
    b.start = start;
    b.length = n;
    return true;
}

// Most borders in a noisy picture go round holes of a pixel or two. What following one of them
// does depends only on which pixels near it are edge pixels; so for a hole whose first pixel
// (x, y) has the edge pixels of pattern p in the 4 x 4 window of rows y - 1 ... y + 2 and columns
// x - 1 ... x + 2 (bit 4r + c: row y - 1 + r, column x - 1 + c), the follower's run (which window
// pixels it marks: edge pixels become 254, background 1) is known from p, and is written in its
// place. A hole whose run looks at any pixel outside the window is followed in the map as any
// other.
constexpr int kWindow = 4, kWindowPixels = kWindow * kWindow;
// Bit 4 (the border's start, left of the hole) is an edge pixel and bit 5 (the hole's first pixel)
// background in every pattern of a hole start.
constexpr unsigned kStartBits = 1u << 4;
// A run takes at most kSmallRunMax steps (the eight pixels round one; none that stays in the window
// takes more), fewer than any outline kept in a search: runs stand for the follower only where the
// shortest outline kept is longer, so the scan need not check their lengths.
constexpr long kSmallRunMax = 8;

struct HoleRun {
    bool inside;
    uint8_t length;
    uint16_t marked;  // window bits
};

HoleRun run_in_window(unsigned pattern) {
    // The follower itself, on a small map that holds the window and a margin of background
    // around it: whatever it changes outside the window, it looked at.
    constexpr int kSide = 16, kAt = 6;  // window rows and columns kAt ... kAt + 3
    constexpr long kPixels = kSide * kSide;
    uint8_t map[kPixels] = {}, before[kPixels], nb[kPixels], codes[kPixels];
    for (int i = 0; i < kWindowPixels; ++i)
        if (pattern >> i & 1) map[(kAt + i / kWindow) * kSide + kAt + i % kWindow] = 255;
    std::memcpy(before, map, sizeof map);
    neighbour_masks(map, nb, kSide, kPixels);
    static const Follower<int32_t> f = [] {
        Follower<int32_t> small;
        small.set_width(kSide);
        return small;
    }();
    PassedLog<int32_t> log;
    Border b;
    HoleRun run{false, 0, 0};
    constexpr long kLimit = 200;
    if (!follow_border(map, nb, f, codes, kLimit, (kAt + 1) * kSide + kAt + 1, b, log) || b.outer ||
        b.length >= kLimit)
        return run;
    for (int i = 0; i < kPixels; ++i) {
        if (map[i] == before[i]) continue;
        const int r = i / kSide - kAt, c = i % kSide - kAt;
        if (r < 0 || r >= kWindow || c < 0 || c >= kWindow) return run;
        run.marked = static_cast<uint16_t>(run.marked | 1u << (kWindow * r + c));
    }
    run.inside = true;
    run.length = static_cast<uint8_t>(b.length);
    return run;
}

// How a window row's four bytes change: those of marked edge pixels lose their lowest bit (to
// 254), those of marked background pixels gain it (to 1). Index: marked bits | edge bits << 4.
struct RowMarks {
    uint32_t keep[256], set[256];
    constexpr RowMarks() : keep(), set() {
        for (unsigned i = 0; i < 256; ++i) {
            keep[i] = 0xFFFFFFFFu;
            for (unsigned c = 0; c < 4; ++c) {
                if (!(i >> c & 1)) continue;
                if (i >> (4 + c) & 1)
                    keep[i] &= ~(1u << (8 * c));
                else
                    set[i] |= 1u << (8 * c);
            }
        }
    }
};
constexpr RowMarks kRowMarks;

// Window bits of the neighbours of a hole's first pixel (at) and of the pixel right and below it.
struct WindowBits {
    uint16_t at[256], rightBelow[256];
    constexpr WindowBits() : at(), rightBelow() {
        // window bit of each direction from the hole's first pixel, and from the pixel right and below
        constexpr int fromAt[8] = {6, 2, 1, 0, 4, 8, 9, 10}, fromRightBelow[8] = {11, 7, -1, -1, -1, 13, 14, 15};
        for (int m = 0; m < 256; ++m)
            for (int d = 0; d < 8; ++d)
                if (m >> d & 1) {
                    at[m] = static_cast<uint16_t>(at[m] | 1u << fromAt[d]);
                    if (fromRightBelow[d] >= 0) rightBelow[m] = static_cast<uint16_t>(rightBelow[m] | 1u << fromRightBelow[d]);
                }
    }
};
constexpr WindowBits kWindowBits;

inline uint32_t load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store4(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The window pattern read off the map: the window's edge pixels (2 or more), its top left pixel
// at p. Whether a pixel is one never changes, so this is the pattern its neighbour masks give.
inline unsigned window_pattern(const uint8_t* p, long w) {
#ifdef __SSE2__
    const __m128i rows = _mm_setr_epi32(static_cast<int>(load4(p)), static_cast<int>(load4(p + w)),
                                        static_cast<int>(load4(p + 2 * w)), static_cast<int>(load4(p + 3 * w)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(rows, _mm_set1_epi8(2)), rows)));
#else
    unsigned pattern = 0;
    for (int i = 0; i < kWindowPixels; ++i) pattern |= (p[(i / kWindow) * w + i % kWindow] > 1 ? 1u : 0u) << i;
    return pattern;
#endif
}

// The window bits of the 3 x 3 block round a hole's first pixel (rows 0 ... 2, columns 0 ... 2),
// packed into nine bits, and back.
inline unsigned block_index(unsigned pattern) { return (pattern & 7u) | (pattern >> 1 & 0x38u) | (pattern >> 2 & 0x1C0u); }
constexpr unsigned block_pattern(unsigned index) { return (index & 7u) | (index & 0x38u) << 1 | (index & 0x1C0u) << 2; }

// A run in the 3 x 3 block as a lookup entry: in byte r (r < 3) the RowMarks index of window row
// r (the block's rows; the window's last row is not touched), and byte 3 set.
uint32_t encode_block_run(const HoleRun& r, unsigned pattern) {
    uint32_t e = 1u << 24;
    for (int row = 0; row < 3; ++row) {
        const unsigned marked = r.marked >> (kWindow * row) & 15u, isEdge = pattern >> (kWindow * row) & 15u;
        e |= (marked | isEdge << 4) << (8 * row);
    }
    return e;
}

// A run's window bits, kOutside where it leaves the window or is longer than a small run. A run
// always marks its start (bit 4), so no run's bits are kOutside.
constexpr unsigned kOutside = 1;

// Holes whose run stays in the 3 x 3 block around their first pixel (most of them: a lone dark
// pixel makes one), indexed by the block's pattern, made once: an L1-sized table.
struct SmallHoles {
    uint32_t byMask[256];    // by the hole's first pixel's neighbour mask
    uint32_t byBlock[512];  // by the block's pattern
};

const SmallHoles& small_holes() {
    static const SmallHoles table = [] {
        SmallHoles t{};
        constexpr unsigned kBlock = 0x777;  // the window bits of the 3 x 3 block
        for (unsigned b = 0; b < 512; ++b) {
            const unsigned pattern = block_pattern(b);
            const HoleRun r = run_in_window(pattern);
            t.byBlock[b] = r.inside && !(r.marked & ~kBlock) && r.length <= kSmallRunMax ? encode_block_run(r, pattern) : 0;
        }
        for (unsigned m = 0; m < 256; ++m) t.byMask[m] = t.byBlock[block_index(kWindowBits.at[m] | kStartBits)];
        return t;
    }();
    return table;
}

}  // namespace

unsigned hole_run_followed(unsigned pattern) {
    const HoleRun r = run_in_window(pattern);
    return r.inside && r.length <= kSmallRunMax ? r.marked : kOutside;
}

// The hole's pixels H are the background pixels of the window's middle 2 x 2 (bits 5, 6, 9, 10)
// joined to its first pixel (5) side by side or one above the other. Where every pixel beside
// them (left, right, above or below) is an edge pixel, those close the hole inside the window: the
// follower goes round it on them, in at most eight steps, and marks them and H and nothing else.
// Where one is background it lies on the window's rim and belongs to the hole, whose border then
// passes outside the window. So the run is a few bit operations on the pattern, with no table to
// miss in the cache; the hole-run test checks them against the follower for every pattern.
unsigned hole_run(unsigned pattern) {
    const unsigned open6 = ~pattern >> 6 & 1u, open9 = ~pattern >> 9 & 1u;
    const unsigned hole = 1u << 5 | open6 << 6 | open9 << 9 | (~pattern >> 10 & 1u & (open6 | open9)) << 10;
    const unsigned beside = (hole << 1 | hole >> 1 | hole << 4 | hole >> 4) & ~hole;
    return (pattern & beside) == beside ? hole | beside : kOutside;
}

bool shape_ratio_passes(int area, int perimeter, double ratioTol, int minArea, int maxArea) {
    if (area < minArea || area > maxArea || area <= 0) return false;
    const double q = static_cast<double>(perimeter) * perimeter * 0.0625 / area;
    return q >= 1.0 / ratioTol && q <= ratioTol;
}

namespace {

// The window pattern of the hole whose first pixel is i, from the masks: the 3 x 3 blocks of i and
// of the pixel right and below it, and the window's two remaining corners from the pixels right of
// i and below.
inline unsigned masks_window_pattern(const uint8_t* nb, long i, long w) {
    return kWindowBits.at[nb[i]] | kWindowBits.rightBelow[nb[i + w + 1]] | (nb[i + 1] >> 1 & 1u) << 3 |
           (nb[i + w] >> 5 & 1u) << 12 | kStartBits;
}

// What the scan hands on: the map, the follower, what an outline needs to be kept, and (once the
// borders turn out noisy) the neighbour masks.
template <class Index>
struct Tracing {
    uint8_t* edge;
    uint8_t* codes;
    long w, end, codeLimit;
    int minLength, minArea, kind;
    const OutlineFilter* keep;
    CandidateList& list;
    long off[8];
    PassedLog<Index> log;
    uint8_t* nb = nullptr;
    const Follower<Index>* f = nullptr;
    long steps = 0, turns = 0;  // of the borders followed so far
    long borders = 0, holes = 0;  // borders followed, and holes marked from their runs

    Tracing(uint8_t* edge, uint8_t* codes, long w, long end, int minLength, int minArea, int kind,
            const OutlineFilter* keep, CandidateList& list)
        : edge(edge), codes(codes), w(w), end(end), codeLimit(end - 1), minLength(minLength), minArea(minArea),
          kind(kind), keep(keep), list(list) {
        for (int d = 0; d < 8; ++d) off[d] = kDx[d] + kDy[d] * w;
    }
    void take_masks() {
        nb = scratch(Scratch::Neighbours, static_cast<size_t>(end));
        if (!nb) throw std::bad_alloc();
        neighbour_masks(edge, nb, w, end);
        f = &follower<Index>(w);
    }
};

// Follows the border that starts at idx (there is one) and keeps it if it is long and large enough
// (and passes the shape test given).
template <class Index>
__attribute__((noinline)) void follow_and_keep(Tracing<Index>& t, long idx) {
    // The borders seen so far choose the follower. Noise (borders that turn at more than eleven
    // steps in twenty, and a small hole marked from its run for every two borders followed)
    // goes faster by lookups than by branches, which cannot foresee it, once there is enough of it
    // to repay taking the masks; the steady turns of a slanted edge are foreseen.
    Border b;
    if (t.steps > 8 * t.w && t.turns * 20 > t.steps * 11 && t.holes * 2 > t.borders) {
        if (!t.nb) t.take_masks();
        follow_border(t.edge, t.nb, *t.f, t.codes, t.codeLimit, idx, b, t.log);
    } else {
        follow_border_on_map(t.edge, t.off, t.codes, t.codeLimit, idx, b);
    }
    const long n = b.length;
    if (!t.nb) {  // still choosing
        ++t.borders;
        const uint8_t* const codes = t.codes;
        long turns = 0;
        for (long i = 1; i < n; ++i) turns += codes[i] != codes[i - 1];
        t.steps += n;
        t.turns += turns;
    }
    if (n < t.minLength) return;
    if ((t.kind == 1 && !b.outer) || (t.kind == 2 && b.outer)) return;
    int area = 0, perimeter = 0;
    chain_measures(t.codes, static_cast<int>(n), area, perimeter);
    if (area < t.minArea || perimeter < t.minLength) return;
    if (t.keep && !shape_ratio_passes(area, perimeter, t.keep->ratioTol, t.keep->minArea, t.keep->maxArea)) return;
    SquareCandidate c;
    c.outer = b.outer ? 1 : 0;
    c.startX = static_cast<int32_t>(b.start % t.w);
    c.startY = static_cast<int32_t>(b.start / t.w);
    c.length = static_cast<int32_t>(n);
    c.codes.assign(t.codes, t.codes + n);
    c.area = area;
    c.perimeter = perimeter;
    t.list.push_back(std::move(c));
}

template <class Index>
CandidateList trace_map(uint8_t* edge, uint8_t* codes, int w, int h, int minLength, int minArea, int kind,
                        const OutlineFilter* keep) {
    CandidateList list;
    const long end = static_cast<long>(w) * h;
    // A hole's run stands for the follower when its hole's window lies in the map (rows apart,
    // so that the window's pixels are those the follower's steps reach) and the borders kept are
    // longer than any run.
    const long shortest = std::min<long>(minLength, end - 1);
    const bool runs = w >= 2 * kWindow && shortest > kSmallRunMax;
    const SmallHoles* const small = runs ? &small_holes() : nullptr;
    // The holes whose window lies in the map are those from w + 1 to end - 2w - 3 (none without
    // runs): one unsigned comparison tells.
    const unsigned long runHoles = runs ? static_cast<unsigned long>(std::max(end - 3L * w - 3, 0L)) : 0;
    std::optional<Tracing<Index>> t;  // made at the first start: a map without one needs nothing
    // The scan's own copies of what it reads of the tracing at every start (the tracing's are in
    // memory, which each mark written might alias): whether it has begun, its masks once taken,
    // and the holes read from runs since it was last handed them.
    bool tracing = false;
    const uint8_t* nb = nullptr;
    long holes = 0;
    auto follow = [&](long idx) {
        if (!tracing) {
            t.emplace(edge, codes, w, end, minLength, minArea, kind, keep, list);
            tracing = true;
        }
        t->holes += holes;
        holes = 0;
        follow_and_keep(*t, idx);
        nb = t->nb;
    };
    // Window row r's bytes changed by the RowMarks index i.
    auto mark_row = [w](uint8_t* window, int r, unsigned i) {
        uint8_t* const row = window + r * w;
        store4(row, (load4(row) & kRowMarks.keep[i]) | kRowMarks.set[i]);
    };
    // The border at a start: a hole's run where it stays in the window, else the follower. The scan
    // tells which kind of start idx was when its block was read (hole: a hole start, else perhaps
    // an outer one), so that the branch on it need not wait for the map. Since then a trace may
    // have marked it: a hole's first pixel may have become 1, an outer start 254 or its left
    // neighbour 254; a hole's left neighbour stays above 250 (255 or 254).
    auto visit = [edge, w, runHoles, small, mark_row, &nb, &holes, &follow](long idx, bool hole) __attribute__((always_inline)) {
        if (hole) {
            if (edge[idx] != 0) return;
            if (static_cast<unsigned long>(idx - w - 1) < runHoles) {
                uint8_t* const window = edge + idx - w - 1;
                // Once the masks are taken the hole's are read from them, which no trace writes to;
                // until then off the map, a window at a time.
                unsigned pattern = 0;
                uint32_t run;
                if (nb) {
                    run = small->byMask[nb[idx]];
                    if (!run) pattern = masks_window_pattern(nb, idx, w);
                } else {
                    pattern = window_pattern(window, w);
                    run = small->byBlock[block_index(pattern)];
                }
                if (run) {
                    for (int r = 0; r < 3; ++r) mark_row(window, r, run >> (8 * r) & 255u);
                    ++holes;
                    return;
                }
                const unsigned marked = hole_run(pattern);
                if (marked & kStartBits) {
                    for (int r = 0; r < kWindow; ++r)
                        mark_row(window, r, (marked >> (kWindow * r) & 15u) | (pattern >> (kWindow * r) & 15u) << 4);
                    ++holes;
                    return;
                }
            }
        } else if (edge[idx] != 255 || edge[idx - 1] >= 10) {
            return;
        }
        follow(idx);
    };
    // Starts in scan order: every pixel from the second row on, with its left neighbour (the first
    // pixel of a row sees the last of the row above). A trace writes only 1 and 254, and may write
    // ahead of the scan: that only ever takes a start away (no pixel becomes 255 or 0), and each
    // start is checked again when its turn comes.
    long idx = w;
#ifdef __SSE2__
    auto starts = [&](long i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge + i));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge + i - 1));
        const __m128i outerStart = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1)),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(9)), l));
        const __m128i holeStart = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                _mm_cmpeq_epi8(_mm_max_epu8(l, _mm_set1_epi8(static_cast<char>(251))), l));
        return std::pair<unsigned, unsigned>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(outerStart, holeStart))),
                                             static_cast<unsigned>(_mm_movemask_epi8(holeStart)));
    };
    // Each block's starts are taken before the block before it is traced (a superset then, which
    // the visits check), so that its loads do not wait on that tracing's stores.
    // Sixty-four pixels a block, so that the loop over a block's starts ends (at a branch that
    // cannot be foreseen on noise) once for four blocks of sixteen.
    struct Block {
        uint64_t starts, holes;
    };
    auto starts64 = [&](long i) {
        Block b{0, 0};
        for (int k = 0; k < 4; ++k) {
            const auto [s, h] = starts(i + 16 * k);
            b.starts |= static_cast<uint64_t>(s) << (16 * k);
            b.holes |= static_cast<uint64_t>(h) << (16 * k);
        }
        return b;
    };
    if (idx + 64 <= end) {
        Block next = starts64(idx);
        for (; idx + 64 <= end; idx += 64) {
            const Block b0 = next;
            if (idx + 128 <= end) next = starts64(idx + 64);
            for (uint64_t m = b0.starts; m; m &= m - 1) {
                const int b = __builtin_ctzll(m);
                visit(idx + b, b0.holes >> b & 1);
            }
        }
    }
    if (idx + 16 <= end) {
        auto next = starts(idx);
        for (; idx + 16 <= end; idx += 16) {
            const auto [m0, h0] = next;
            if (idx + 32 <= end) next = starts(idx + 16);
            for (unsigned m = m0; m; m &= m - 1) {
                const int b = __builtin_ctz(m);
                visit(idx + b, h0 >> b & 1);
            }
        }
    }
#endif
    for (; idx < end; ++idx) {
        const uint8_t v = edge[idx], left = edge[idx - 1];
        if ((v == 0 && left > 250) || (v == 255 && left < 10)) visit(idx, v == 0);
    }
    return list;
}

}  // namespace

CandidateList trace_outlines(uint8_t* edge, uint8_t* codes, int w, int h, int minLength, int minArea, int kind,
                             const OutlineFilter* keep) {
    if (w < 3 || h < 3) return {};
    if (static_cast<long>(w) * h < (1L << 31)) return trace_map<int32_t>(edge, codes, w, h, minLength, minArea, kind, keep);
    return trace_map<long>(edge, codes, w, h, minLength, minArea, kind, keep);
}

}  // namespace glyphread
