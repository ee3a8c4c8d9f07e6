// Internal interfaces of the decoder, shared by its sources and its tests.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "glyphread.h"

namespace glyphread {

constexpr int kMatrixSide = 177;
constexpr int kMatrixSize = kMatrixSide * kMatrixSide;
constexpr int kTextSize = GLYPHREAD_DATA_SIZE;
constexpr int kMaxCodewords = 3916;
constexpr int kMaxCandidates = 1000;
constexpr int kMaxPartners = 200;
// The search's work per call is bounded, so that a picture tiled with finder-like squares cannot
// hold a camera loop for seconds: at most this many finder triplets are cut and decoded, and at
// most this many searches for a third finder run, in the order the search takes them (largest
// squares first, partners in table order). Pictures of symbols need a handful of each.
constexpr int kMaxTripletDecodes = 16;
constexpr int kMaxThirdSearches = 2048;

// The 8 chain-code directions (y grows downward).
inline constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Where AVX2 forms of inner loops are built (GCC on x86-64, no sanitizer): GLYPHREAD_AVX2 is
// defined, and GLYPHREAD_VECTOR_CLONES lets the loader pick a function's AVX2 build. Every form
// gives the same bytes; sanitizer and clang builds run the plain ones.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define GLYPHREAD_AVX2 1
#define GLYPHREAD_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GLYPHREAD_VECTOR_CLONES
#endif

// Limit messages: the texts are the library's own.
void message(const char* text);
// Trace lines of the format decoder; off unless a debugging build or test turns them on.
extern std::atomic<bool> g_trace;

// ---- per-thread working memory ----
// Buffers reused from call to call on the same thread, so that a camera loop does not map and fault
// in fresh pages for every frame; calls on other threads have their own. Null when memory runs out.
enum class Scratch { Grey, Planes, Neighbours, Counter, Matrix, Count };
uint8_t* scratch(Scratch slot, size_t bytes);
// Gives back what a call on an unusually large picture left behind.
void trim_scratch();

// ---- grey working image ----
struct GlyphWork {
    uint8_t* pixels = nullptr;  // rows top-down, no padding
    int32_t width = 0;
    int32_t height = 0;
    int32_t sourceBits = 0;  // 1 selects the edge filter for bilevel pictures
};

// Clamps rect against the picture as the interface defines (unsigned arithmetic).
void clamp_rect(uint32_t width, uint32_t height, GlyphRect& r);
// Fills work.pixels (width x height) from the clamped rectangle. Returns false when nothing is filled.
bool fill_grey(const GlyphImage& image, const GlyphRect& r, GlyphWork& work);

// ---- square candidates ----
struct SquareCandidate {
    uint8_t outer = 0;
    int32_t startX = 0, startY = 0;
    int32_t length = 0;
    std::vector<uint8_t> codes;
    uint8_t selected = 1;
    double centreX = 0, centreY = 0;
    int32_t concentric = 0;
    int32_t farX = 0, farY = 0;
    double farDist2 = 0;
    int32_t area = 0;
    int32_t perimeter = 0;
};
using CandidateList = std::vector<SquareCandidate>;  // in list (scan) order

struct Scale {
    double s;
    int t;
};
Scale scale_for(double pixels);

// Edge maps written into plane a (w*h). grey is the working image; c is scratch for smoothing.
void edge_map_bilevel(const uint8_t* grey, uint8_t* a, int w, int h);
void edge_map_adaptive(const uint8_t* grey, uint8_t* a, uint8_t* c, int w, int h, double k);
// The shape filter's first test (area within minArea ... maxArea, perimeter^2 / 16 area within
// 1 / ratioTol ... ratioTol).
bool shape_ratio_passes(int area, int perimeter, double ratioTol, int minArea, int maxArea);
struct OutlineFilter {
    double ratioTol;
    int minArea, maxArea;
};
// Traces every border of the edge map (0 and 255, its outer rows and columns background); keeps those the
// steps keep and, given keep, that also pass its shape test.
CandidateList trace_outlines(uint8_t* edge, uint8_t* codes, int w, int h, int minLength, int minArea, int kind,
                             const OutlineFilter* keep = nullptr);
// The run round a hole whose first pixel's 4 x 4 window (rows y - 1 ... y + 2, columns x - 1 ... x + 2,
// bit 4r + c) holds the edge pixels of pattern: the window bits the follower marks, or 1 where its
// run leaves the window or takes more than eight steps. hole_run_followed runs the follower itself.
unsigned hole_run(unsigned pattern);
unsigned hole_run_followed(unsigned pattern);
void chain_measures(const uint8_t* codes, int n, int& area, int& perimeter);
// measured: the outlines' area and perimeter are those the tracer measured from the same codes,
// and are not measured again.
void shape_filter(CandidateList& list, double ratioTol, int minArea, int maxArea, double distRatioTol,
                  double minNearDist2, double minFarDist2, bool measured = false);
int straight_runs(const uint8_t* codes, int n);
void concentric_count(CandidateList& list, int w, int h);
void remove_duplicates(CandidateList& list);
void thin_candidates(CandidateList& list);
// Steps of the candidate search; false when the work planes cannot be allocated.
bool find_candidates(const GlyphWork& work, std::vector<SquareCandidate>& table);

// ---- triplets and the search loop ----
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0, cx = 0, cy = 0;
};
struct SymbolFrame {
    Box corner, third, second;  // only cx, cy are set by the search
    double sizeHint = 0;
    int32_t concentricMax = 0;
    // Each finder's outline: enclosed area and farDist2, in the order corner, third, second.
    // An area of 0 (not known) leaves the cut square on.
    double area[3] = {0, 0, 0};
    double farDist2[3] = {0, 0, 0};
};
struct Text {
    uint8_t data[kTextSize];
    uint32_t length = 0;
};

// What one search spent of its work bound.
struct SearchWork {
    int triplet_decodes = 0, third_searches = 0;
};
int locate_and_decode_symbols(const GlyphWork& work, const GlyphRect* rect, uint32_t limit, GlyphResult* result,
                              SearchWork* spent = nullptr);
int pick_largest(const std::vector<SquareCandidate>& table);
int find_partners(const std::vector<SquareCandidate>& table, int m, std::vector<int>& out, int max);
bool find_third(const std::vector<SquareCandidate>& table, int m, int t, int& third, int& type);
bool point_in_quad(double px, double py, const double qx[4], const double qy[4]);

// ---- region and sampling ----
struct Region {
    std::vector<uint8_t> pixels;  // side x side, rows top-down
    int side = 0;
    int sourceBits = 0;
};
struct RegionFrame {
    Box corner, third, second;
    uint8_t darkLevel = 0, lightLevel = 255;
};
struct SampleContext {
    Box corner, third, second;
    uint8_t darkLevel = 0, lightLevel = 255, threshold = 128;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t version = 0;
    double moduleWidth = 0, moduleHeight = 0;
    int32_t ecLevelBits = 0, maskPattern = 0;
};

// The plane of a symbol held at a tilt, as the picture shows it: plane point q maps to the picture at
// o + (q - o) / (1 + p.(q - o)), a perspective that keeps the cut's centre o and the scale there.
// Not tilted (p = 0) when the finder patterns come out the same size.
struct PlaneView {
    bool tilted = false;
    double ox = 0, oy = 0, px = 0, py = 0;
    // Scale of the picture against the plane at picture point (x, y).
    double scale(double x, double y) const { return 1 - px * (x - ox) - py * (y - oy); }
};
PlaneView plane_view(const SymbolFrame& frame);
// Cuts the region square on, or from the plane that view gives.
bool cut_symbol_region(const GlyphWork& work, const SymbolFrame& frame, Region& region, RegionFrame& rf,
                       const PlaneView& view = PlaneView{});
int decode_with_mirror_retry(Region& region, const RegionFrame& rf, Text& text);
std::vector<int> threshold_sequence(int dark, int light);
int otsu_threshold(const uint8_t* pixels, size_t n);
double largest_square(const Region& region, int tau);
void transpose_region(Region& region);
// The frame of the transposed region: each box's x and y exchanged, third and second exchanged.
RegionFrame transposed(const RegionFrame& rf);
// One attempt at a threshold: 1 decoded, 0 parse failed, 1025..1029 internal failures.
int decode_attempt(const Region& region, const RegionFrame& rf, int threshold, uint8_t* matrix, Text& text);
void refine_box(const Region& region, Box& b);
void refine_alignment(const Region& region, double& x, double& y, double w, double h);
int version_from_blocks(const Region& region, const SampleContext& ctx);
// The grey values at the module centres of ctx.version (values[x * N + y]); 1027 when one lies
// outside the region.
int sample_values(const Region& region, SampleContext& ctx, double* values);
const int* alignment_positions(int version, int& count);
extern const uint32_t kVersionWords[34];

// ---- format and codewords ----
int decode_symbol_matrix(SampleContext& ctx, uint8_t* matrix, Text& text);
int bch_decode_format(const int* in, int* out, int n, int m, int t);
void mark_function_modules(uint8_t* matrix, int version);
void unmask(uint8_t* matrix, int version, int mask);
// Reads the codewords in placement order; returns the number of bits read.
int read_codewords(const uint8_t* matrix, int version, uint8_t* codewords, int total);

// ---- blocks and Reed-Solomon ----
struct BlockLayout {
    int blocks1, total1, data1, correct1;
    int blocks2, total2, data2, correct2;
};
// level: 0 L, 1 M, 2 Q, 3 H
const BlockLayout& block_layout(int version, int level);
int level_from_bits(int ecLevelBits);
int total_codewords(int version);
int split_and_correct(const SampleContext& ctx, const uint8_t* codewords, uint8_t* bits, int& bitCount);
int rs_decode_block(uint8_t* block, int erasureCount, const int* erasures, int k, int e);

// ---- data segments ----
int parse_data_segments(int version, const uint8_t* bits, int bitCount, uint8_t* text, uint32_t& length);

}  // namespace glyphread
