// Symbol region: the cut-out, the levels, the threshold sweep and the sampling of the module grid.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {

const uint32_t kVersionWords[34] = {
    0x07C94, 0x085BC, 0x09A99, 0x0A4D3, 0x0BBF6, 0x0C762, 0x0D847, 0x0E60D, 0x0F928, 0x10B78, 0x1145D, 0x12A17,
    0x13532, 0x149A6, 0x15683, 0x168C9, 0x177EC, 0x18EC4, 0x191E1, 0x1AFAB, 0x1B08E, 0x1CC1A, 0x1D33F, 0x1ED75,
    0x1F250, 0x209D5, 0x216F0, 0x228BA, 0x2379F, 0x24B0B, 0x2542E, 0x26A64, 0x27541, 0x28C69};

namespace {

const int kAlignment[41][7] = {
    {}, {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34},
    {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}, {6, 30, 54}, {6, 32, 58}, {6, 34, 62},
    {6, 26, 46, 66}, {6, 26, 48, 70}, {6, 26, 50, 74}, {6, 30, 54, 78}, {6, 30, 56, 82}, {6, 30, 58, 86},
    {6, 34, 62, 90}, {6, 28, 50, 72, 94}, {6, 26, 50, 74, 98}, {6, 30, 54, 78, 102}, {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110}, {6, 30, 58, 86, 114}, {6, 34, 62, 90, 118}, {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126}, {6, 26, 52, 78, 104, 130}, {6, 30, 56, 82, 108, 134}, {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142}, {6, 34, 62, 90, 118, 146}, {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154}, {6, 28, 54, 80, 106, 132, 158}, {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166}, {6, 30, 58, 86, 114, 142, 170}};

constexpr int kMaxRegionSide = 4096;  // far beyond any symbol of a camera frame

inline int rnd(double v) { return static_cast<int>(v + 0.5); }

struct Pt {
    double x = 0, y = 0;
};

inline int px(const Region& r, int x, int y) { return r.pixels[static_cast<size_t>(y) * r.side + x]; }
inline bool inside(const Region& r, int x, int y) { return x >= 0 && y >= 0 && x < r.side && y < r.side; }

// The bilinear value at (x, y): false when the four pixels are not all in the region.
bool sample_value(const Region& r, double x, double y, double& v) {
    if (!(x > -1.0 && y > -1.0 && x < r.side && y < r.side)) return false;
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    if (xi < 0 || xi + 1 > r.side - 1 || yi < 0 || yi + 1 > r.side - 1) return false;
    const double fx = x - xi, fy = y - yi;
    const double p00 = px(r, xi, yi), p10 = px(r, xi + 1, yi), p01 = px(r, xi, yi + 1), p11 = px(r, xi + 1, yi + 1);
    const double top = p00 + (p10 - p00) * fx, bottom = p01 + (p11 - p01) * fx;
    v = top + (bottom - top) * fy;
    return true;
}

// Module sample: 1 (dark) when the threshold is above the bilinear value.
bool sample(const Region& r, double x, double y, int threshold, int& bit) {
    double v;
    if (!sample_value(r, x, y, v)) return false;
    bit = threshold > v ? 1 : 0;
    return true;
}

// Per-row working arrays of the region cut, kept per thread.
struct RowScratch {
    std::vector<double> x, y, fx, fy;
    std::vector<int> xi, yi, q0, q1, q2, q3, v;
};

RowScratch& row_scratch(int side) {
    thread_local RowScratch r;
    const size_t n = static_cast<size_t>(side);
    if (r.x.size() < n) {
        for (std::vector<double>* v : {&r.x, &r.y, &r.fx, &r.fy}) v->resize(n);
        for (std::vector<int>* v : {&r.xi, &r.yi, &r.q0, &r.q1, &r.q2, &r.q3, &r.v}) v->resize(n);
    }
    return r;
}

// Bilinear values of a run of region pixels whose four neighbours are all inside the picture:
// both fractions lie in [0, 1), so the value stays within 0..255. The same double operations on
// every instruction set (none of them fused), so the AVX2 version gives the same bytes.
GLYPHREAD_VECTOR_CLONES void interpolate_run(RowScratch& rows, const uint8_t* src, int W, uint8_t* out, int from, int to) {
    double* __restrict fx = rows.fx.data();
    double* __restrict fy = rows.fy.data();
    int* __restrict xi = rows.xi.data();
    int* __restrict yi = rows.yi.data();
    const double* __restrict X = rows.x.data();
    const double* __restrict Y = rows.y.data();
    for (int u = from; u < to; ++u) {
        xi[u] = static_cast<int>(X[u]);
        yi[u] = static_cast<int>(Y[u]);
        fx[u] = X[u] - xi[u];
        fy[u] = Y[u] - yi[u];
    }
    int* __restrict q0 = rows.q0.data();
    int* __restrict q1 = rows.q1.data();
    int* __restrict q2 = rows.q2.data();
    int* __restrict q3 = rows.q3.data();
    for (int u = from; u < to; ++u) {
        const uint8_t* p = src + static_cast<size_t>(yi[u]) * W + xi[u];
        q0[u] = p[0];
        q1[u] = p[1];
        q2[u] = p[W];
        q3[u] = p[W + 1];
    }
    int* __restrict v = rows.v.data();
    for (int u = from; u < to; ++u) {
        const double top = q0[u] + (q1[u] - q0[u]) * fx[u], bottom = q2[u] + (q3[u] - q2[u]) * fx[u];
        v[u] = static_cast<int>(top + (bottom - top) * fy[u]);
    }
    for (int u = from; u < to; ++u) out[u] = static_cast<uint8_t>(v[u]);
}

GLYPHREAD_VECTOR_CLONES void row_coordinates(RowScratch& rows, int side, double bx, double by, double rx, double co, double si) {
    double* __restrict X = rows.x.data();
    double* __restrict Y = rows.y.data();
    for (int u = 0; u < side; ++u) {
        X[u] = bx + (u - rx) * co;
        Y[u] = by + (u - rx) * si;
    }
}

// The same row on the plane of a tilted symbol, carried into the picture (the cut keeps the region
// clear of the plane's horizon).
GLYPHREAD_VECTOR_CLONES void plane_row_coordinates(RowScratch& rows, int side, double bx, double by, double rx,
                                                   double co, double si, const PlaneView& view) {
    double* __restrict X = rows.x.data();
    double* __restrict Y = rows.y.data();
    const double ox = view.ox, oy = view.oy, px = view.px, py = view.py;
    for (int u = 0; u < side; ++u) {
        const double dx = bx + (u - rx) * co - ox, dy = by + (u - rx) * si - oy;
        const double w = 1 + px * dx + py * dy;
        X[u] = ox + dx / w;
        Y[u] = oy + dy / w;
    }
}

int popcount(uint32_t v) { return __builtin_popcount(v); }

int best_version(uint32_t word, int& distance) {
    int best = -1;
    distance = 99;
    for (int i = 0; i < 34; ++i) {
        const int d = popcount(word ^ kVersionWords[i]);
        if (d < distance) {
            distance = d;
            best = i + 7;
        }
    }
    return best;
}

}  // namespace

const int* alignment_positions(int version, int& count) {
    count = version >= 2 ? version / 7 + 2 : 0;
    return kAlignment[version];
}

int otsu_threshold(const uint8_t* p, size_t n) {
    // Four part histograms, so that runs of equal pixels do not wait on one counter.
    long part[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][p[i]];
        ++part[1][p[i + 1]];
        ++part[2][p[i + 2]];
        ++part[3][p[i + 3]];
    }
    for (; i < n; ++i) ++part[0][p[i]];
    long hist[256];
    for (int k = 0; k < 256; ++k) hist[k] = part[0][k] + part[1][k] + part[2][k] + part[3][k];
    float s[256];
    long cnt[256];
    float acc = 0;
    long c = 0;
    for (int k = 0; k < 256; ++k) {
        acc += static_cast<float>(k) * static_cast<float>(hist[k]);
        c += hist[k];
        s[k] = acc;
        cnt[k] = c;
    }
    const long N = static_cast<long>(n);
    double best = -1;
    int tau = 0;
    for (int i = 0; i < 256; ++i) {
        if (cnt[i] <= 0 || cnt[i] >= N) continue;
        const double d = (s[255] - s[i]) / static_cast<double>(N - cnt[i]) - s[i] / static_cast<double>(cnt[i]);
        const double sigma = static_cast<double>(cnt[i]) * static_cast<double>(N - cnt[i]) * d * d;
        if (sigma > best) {
            best = sigma;
            tau = i;
        }
    }
    return tau == 0 ? 1 : tau;
}

std::vector<int> threshold_sequence(int dark, int light) {
    // Sums in int: 2 x 200 does not fit the byte the levels are kept in.
    const int lo = (light + 2 * dark) / 3, hi = (dark + 2 * light) / 3, step = (hi - lo) / 5;
    std::vector<int> ts;
    if (dark < 55) {
        if (step <= 0) return {lo};
        for (int t = lo; t <= hi; t += step) ts.push_back(t);
    } else if (dark >= 100) {
        if (step <= 0) return {hi};
        for (int t = hi; t >= lo; t -= step) ts.push_back(t);
    } else {
        const int mid = (lo + hi) >> 1;
        if (step <= 0) return {mid};
        ts.push_back(mid);
        for (int k = 1;; ++k) {
            const int a = mid - k * step, b = mid + k * step;
            if (a < lo) break;
            ts.push_back(a);
            if (b > hi) break;
            ts.push_back(b);
        }
    }
    return ts;
}

double largest_square(const Region& region, int tau) {
    const int side = region.side;
    const size_t n = static_cast<size_t>(side) * side;
    std::vector<uint8_t> bin(n), edge(n), codes(n);
    for (size_t i = 0; i < n; ++i) bin[i] = region.pixels[i] > tau ? 255 : 0;
    edge_map_bilevel(bin.data(), edge.data(), side, side);
    CandidateList list = trace_outlines(edge.data(), codes.data(), side, side, 28, 49, 1);
    shape_filter(list, 1.2, 49, 1000000, 1.44, 28, 55, true);
    int best = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].selected && (best < 0 || list[i].area > list[best].area)) best = static_cast<int>(i);
    return best < 0 ? -1.0 : std::sqrt(list[best].farDist2);
}

PlaneView plane_view(const SymbolFrame& frame) {
    // The three finder patterns are one size on the symbol. The view scales areas by the cube of
    // scale(), so the cube roots a of the outlines' areas satisfy 1 - p.e = k a at each finder
    // (e = its centre - o): three equations for p and k.
    PlaneView view;
    const Box* boxes[3] = {&frame.corner, &frame.third, &frame.second};
    double a[3];
    for (int i = 0; i < 3; ++i) {
        if (!(frame.area[i] > 0)) return view;
        a[i] = std::cbrt(frame.area[i]);
    }
    const double lo = std::min({a[0], a[1], a[2]}), hi = std::max({a[0], a[1], a[2]});
    // Within 1% the finders are the same size: their areas vary by a few tenths of a percent on a
    // symbol seen square on. Far more than the tilts a camera reads (about 20 degrees at most) is not
    // a tilt either, but a triplet of unlike squares.
    if (hi <= lo * 1.01 || hi > lo * 1.25) return view;
    view.ox = (frame.second.cx + frame.third.cx) / 2;  // (F + K) / 2, the cut's centre
    view.oy = (frame.second.cy + frame.third.cy) / 2;
    double m[3][3], rhs[3];
    for (int i = 0; i < 3; ++i) {
        m[i][0] = boxes[i]->cx - view.ox;
        m[i][1] = boxes[i]->cy - view.oy;
        m[i][2] = a[i];
        rhs[i] = 1;
    }
    auto det = [](const double (&q)[3][3]) {
        return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    const double d = det(m);
    if (!(std::fabs(d) > 1e-9)) return view;
    double sol[2];
    for (int c = 0; c < 2; ++c) {
        double q[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) q[i][j] = j == c ? rhs[i] : m[i][j];
        sol[c] = det(q) / d;
    }
    view.px = sol[0];
    view.py = sol[1];
    for (const Box* b : boxes)
        if (!(view.scale(b->cx, b->cy) > 0.2)) return PlaneView{};
    view.tilted = true;
    return view;
}

bool cut_symbol_region(const GlyphWork& work, const SymbolFrame& frame, Region& region, RegionFrame& rf,
                       const PlaneView& view) {
    // Cut from a tilted symbol's plane, the symbol comes out square, as every later step expects.
    auto on_plane = [&](const Box& b) {
        if (!view.tilted) return Pt{b.cx, b.cy};
        const double w = view.scale(b.cx, b.cy);
        return Pt{view.ox + (b.cx - view.ox) / w, view.oy + (b.cy - view.oy) / w};
    };
    const Pt K = on_plane(frame.corner), T = on_plane(frame.third), S = on_plane(frame.second);
    double sizeHint = frame.sizeHint;
    if (view.tilted) {
        sizeHint = 0;
        int i = 0;
        for (const Box* b : {&frame.corner, &frame.third, &frame.second}) {
            const double w = view.scale(b->cx, b->cy);
            sizeHint = std::max(sizeHint, frame.farDist2[i++] / (w * w * w));
        }
    }
    const Pt F{S.x + T.x - K.x, S.y + T.y - K.y};
    auto d2 = [](Pt a, Pt b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
    const double A = std::max({d2(K, S), d2(K, T), d2(T, F), d2(F, S)});
    const double sideD = std::sqrt(sizeHint) * 2.17756 + std::sqrt(A) + 6;
    if (!(sideD >= 1 && sideD < kMaxRegionSide)) return false;
    const int side = static_cast<int>(sideD);
    region.side = side;
    region.sourceBits = work.sourceBits;
    region.pixels.assign(static_cast<size_t>(side) * side, 255);

    const double theta = std::atan2(T.y - K.y, T.x - K.x);
    double cx = (F.x + K.x) / 2, cy = (F.y + K.y) / 2, rx = side * 0.5, ry = side * 0.5;
    if (std::fabs(theta) < 0.01) {
        cx = std::trunc(cx);
        cy = std::trunc(cy);
        rx = std::trunc(rx);
        ry = std::trunc(ry);
    }
    const double co = std::cos(theta), si = std::sin(theta);
    if (view.tilted)  // the region's corners well short of the plane's horizon
        for (double u : {0.0, side - 1.0})
            for (double n : {0.0, side - 1.0}) {
                const double dx = cx + (u - rx) * co - (n - ry) * si - view.ox;
                const double dy = cy + (u - rx) * si + (n - ry) * co - view.oy;
                if (!(1 + view.px * dx + view.py * dy > 0.2)) return false;
            }
    const int W = work.width, H = work.height;
    const uint8_t* src = work.pixels;
    const bool bilevel = work.sourceBits == 1;
    RowScratch& rows = row_scratch(side);
    auto interpolate = [&](uint8_t* out, int from, int to) { interpolate_run(rows, src, W, out, from, to); };
    // Just outside the left or top edge the fractions are negative: the value is clamped.
    auto edge_pixel = [&](uint8_t* out, int u, double x, double y) {
        if (!(x > -1 && y > -1 && x < W && y < H)) return;
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        if (xi < 0 || yi < 0 || xi > W - 2 || yi > H - 2) return;
        const double fx = x - xi, fy = y - yi;
        const uint8_t* p = src + static_cast<size_t>(yi) * W + xi;
        const double top = p[0] + (p[1] - p[0]) * fx, bottom = p[W] + (p[W + 1] - p[W]) * fx;
        out[u] = static_cast<uint8_t>(std::clamp(static_cast<int>(top + (bottom - top) * fy), 0, 255));
    };
    for (int n = 0; n < side; ++n) {
        uint8_t* out = &region.pixels[static_cast<size_t>(n) * side];
        const double bx = cx - (n - ry) * si, by = cy + (n - ry) * co;
        if (bilevel) {  // nearest pixel
            if (view.tilted) plane_row_coordinates(rows, side, bx, by, rx, co, si, view);
            for (int u = 0; u < side; ++u) {
                const double xr = view.tilted ? rows.x[u] + 0.5 : bx + (u - rx) * co + 0.5;
                const double yr = view.tilted ? rows.y[u] + 0.5 : by + (u - rx) * si + 0.5;
                if (!(xr > -1 && yr > -1 && xr < W && yr < H)) continue;
                const int xi = static_cast<int>(xr), yi = static_cast<int>(yr);
                if (xi >= 0 && yi >= 0 && xi < W && yi < H) out[u] = src[static_cast<size_t>(yi) * W + xi];
            }
            continue;
        }
        // The row in three passes that the compiler can vectorise: the source coordinates, the
        // four neighbours of each pixel inside the picture, and the interpolation. Pixels at the
        // picture's edges take the clamped path one by one.
        if (view.tilted)
            plane_row_coordinates(rows, side, bx, by, rx, co, si, view);
        else
            row_coordinates(rows, side, bx, by, rx, co, si);
        const double* X = rows.x.data();
        const double* Y = rows.y.data();
        for (int u = 0; u < side;) {
            const double x = X[u], y = Y[u];
            if (!(x >= 0 && y >= 0 && x < W - 1 && y < H - 1)) {
                edge_pixel(out, u, x, y);
                ++u;
                continue;
            }
            int end = u + 1;
            while (end < side && X[end] >= 0 && Y[end] >= 0 && X[end] < W - 1 && Y[end] < H - 1) ++end;
            interpolate(out, u, end);
            u = end;
        }
    }

    auto map = [&](Pt p, Box& b) {
        b.cx = (p.x - cx) * co + (p.y - cy) * si + rx;
        b.cy = (p.y - cy) * co - (p.x - cx) * si + ry;
    };
    map(K, rf.corner);
    map(T, rf.third);
    map(S, rf.second);

    int tau = 128;
    if (work.sourceBits == 1) {
        rf.darkLevel = 0;
        rf.lightLevel = 255;
    } else {
        tau = otsu_threshold(region.pixels.data(), region.pixels.size());
        // Whole-number sums: exact in an integer, and the same doubles as adding one pixel at a time.
        uint64_t lo = 0, hi = 0;
        size_t nLo = 0;
        const uint8_t* pix = region.pixels.data();
        const size_t count = region.pixels.size();
        for (size_t i = 0; i < count; ++i) {
            const bool dark = pix[i] <= tau;
            lo += dark ? pix[i] : 0;
            hi += dark ? 0 : pix[i];
            nLo += dark;
        }
        const size_t nHi = count - nLo;
        const double sumLo = static_cast<double>(lo), sumHi = static_cast<double>(hi);
        rf.darkLevel = static_cast<uint8_t>(nLo ? static_cast<int>(sumLo / nLo + 0.5) : tau);
        rf.lightLevel = static_cast<uint8_t>(nHi ? static_cast<int>(sumHi / nHi + 0.5) : tau);
    }
    double h;
    if (frame.concentricMax > 2 || work.sourceBits == 1) {
        h = std::sqrt(sizeHint);
    } else {
        h = largest_square(region, tau);
        if (h < 0) return false;
    }
    h *= 0.707;
    for (Box* b : {&rf.corner, &rf.third, &rf.second}) {
        b->left = b->cx - h;
        b->right = b->cx + h;
        b->top = b->cy - h;
        b->bottom = b->cy + h;
    }
    return true;
}

void refine_box(const Region& r, Box& b) {
    auto diff = [&](int x0, int y0, int x1, int y1, double& acc) {
        if (inside(r, x0, y0) && inside(r, x1, y1)) acc += px(r, x0, y0) - px(r, x1, y1);
    };
    auto centroid = [](int c, double a, double bb, double d, double& edge) {
        if (a < 0) a = 0;
        if (d < 0) d = 0;
        if (a + bb + d != 0) edge = ((c - 1) * a + c * bb + (c + 1) * d) / (a + bb + d);
    };
    {
        const int r0 = rnd(b.top), r1 = rnd(b.bottom) - 1;
        const int c = rnd(b.left);
        double a = 0, bb = 0, d = 0;
        for (int y = r0; y <= r1; ++y) {
            diff(c - 2, y, c - 1, y, a);
            diff(c - 1, y, c, y, bb);
            diff(c, y, c + 1, y, d);
        }
        centroid(c, a, bb, d, b.left);
        const int c2 = rnd(b.right);
        a = bb = d = 0;
        for (int y = r0; y <= r1; ++y) {
            diff(c2, y, c2 - 1, y, a);
            diff(c2 + 1, y, c2, y, bb);
            diff(c2 + 2, y, c2 + 1, y, d);
        }
        centroid(c2, a, bb, d, b.right);
    }
    {
        const int c0 = rnd(b.left), c1 = rnd(b.right) - 1;
        const int r = rnd(b.top), r2 = rnd(b.bottom);
        double a = 0, bb = 0, d = 0;
        for (int x = c0; x <= c1; ++x) {
            diff(x, r - 2, x, r - 1, a);
            diff(x, r - 1, x, r, bb);
            diff(x, r, x, r + 1, d);
        }
        centroid(r, a, bb, d, b.top);
        a = bb = d = 0;
        for (int x = c0; x <= c1; ++x) {
            diff(x, r2, x, r2 - 1, a);
            diff(x, r2 + 1, x, r2, bb);
            diff(x, r2 + 2, x, r2 + 1, d);
        }
        centroid(r2, a, bb, d, b.bottom);
    }
}

void refine_alignment(const Region& r, double& x, double& y, double w, double h) {
    const int lim = r.side - 2;
    if (lim < 1) return;
    auto clampi = [&](double v) {
        if (!(v > 1)) return 1;
        if (!(v < lim)) return lim;
        return std::clamp(static_cast<int>(v), 1, lim);
    };
    const int c0 = clampi(x - 2.5 * w), c1 = clampi(x + 2.5 * w);
    const int r0 = clampi(y - 2.5 * h), r1 = clampi(y + 2.5 * h);
    if (c1 < c0 || r1 < r0) return;
    const int ry = rnd(y), rx = rnd(x);
    double rows[kMaxRegionSide], cols[kMaxRegionSide];
    for (int yy = r0; yy <= r1; ++yy) {
        long s = 0;
        for (int xx = c0; xx <= c1; ++xx) s += px(r, xx, yy) - px(r, xx, yy - 1);
        rows[yy - r0] = static_cast<double>(s);
    }
    for (int xx = c0; xx <= c1; ++xx) {
        long s = 0;
        for (int yy = r0; yy <= r1; ++yy) s += px(r, xx, yy) - px(r, xx - 1, yy);
        cols[xx - c0] = static_cast<double>(s);
    }
    int top = r0, bottom = r1, left = c0, right = c1;
    for (int yy = r0 + 1; yy < ry && yy <= r1; ++yy)
        if (rows[yy - r0] > rows[top - r0]) top = yy;
    for (int yy = r1 - 1; yy > ry && yy >= r0; --yy)
        if (rows[yy - r0] < rows[bottom - r0]) bottom = yy;
    for (int xx = c0 + 1; xx < rx && xx <= c1; ++xx)
        if (cols[xx - c0] > cols[left - c0]) left = xx;
    for (int xx = c1 - 1; xx > rx && xx >= c0; --xx)
        if (cols[xx - c0] < cols[right - c0]) right = xx;
    const double nx = (left + right) / 2.0, ny = (top + bottom) / 2.0;
    if (std::fabs(x - nx) < 3 * w && std::fabs(y - ny) < 3 * h) {
        x = nx;
        y = ny;
    }
}

int version_from_blocks(const Region& region, const SampleContext& ctx) {
    const Box& t = ctx.third;
    const Box& s = ctx.second;
    double w = (t.right - t.left + 1) / 7, h = (t.bottom - t.top + 1) / 7;
    double x0 = t.left + (w - 1) / 2 - 4 * w, y0 = t.top + (h - 1) / 2;
    uint32_t word = 0;
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 6; ++k) {
            int bit = 0;
            if (!sample(region, x0 + j * w, y0 + k * h, ctx.threshold, bit)) return -1;
            word |= static_cast<uint32_t>(bit) << (3 * k + j);
        }
    int dist1 = 0;
    const int v1 = best_version(word, dist1);
    if (dist1 == 0) return v1;
    w = (s.right - s.left + 1) / 7;
    h = (s.bottom - s.top + 1) / 7;
    x0 = s.left + (w - 1) / 2;
    y0 = s.top + (h - 1) / 2 - 4 * h;
    word = 0;
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 3; ++k) {
            int bit = 0;
            if (!sample(region, x0 + j * w, y0 + k * h, ctx.threshold, bit)) return v1;
            word |= static_cast<uint32_t>(bit) << (3 * j + k);
        }
    int dist2 = 0;
    const int v2 = best_version(word, dist2);
    return dist2 < dist1 ? v2 : v1;
}

int sample_values(const Region& region, SampleContext& ctx, double* values) {
    const int N = 4 * ctx.version + 17;
    const Box &K = ctx.corner, &T = ctx.third, &S = ctx.second;
    const double mw = (T.right - K.left + 1) / N, mh = (S.bottom - K.top + 1) / N;
    ctx.moduleWidth = mw;
    ctx.moduleHeight = mh;
    const double x0 = K.left + (mw - 1) / 2, y0 = K.top + (mh - 1) / 2;
    if (ctx.version == 1) {
        for (int x = 0; x < N; ++x)
            for (int y = 0; y < N; ++y)
                if (!sample_value(region, x0 + x * mw, y0 + y * mh, values[x * N + y])) return 1027;
        return 1;
    }
    int c = 0;
    const int* pos = alignment_positions(ctx.version, c);
    // Grid of reference points at coordinates 0, pos[0..c-1], N-1 on both axes: G[i][j], i along x.
    Pt G[9][9];
    Pt R[7][7];
    for (int b = 0; b < c; ++b)
        for (int a = 0; a < c; ++a) {
            Pt p;
            if (a == c - 1 && b == 0) {
                p = {T.left + (mw - 1) / 2, T.top + (mh - 1) / 2 + 6 * mh};
            } else if (a == 0 && b == c - 1) {
                p = {S.left + (mw - 1) / 2 + 6 * mw, S.top + (mh - 1) / 2};
            } else {
                p.x = a == 0 ? x0 + pos[0] * mw : R[a - 1][b].x + (pos[a] - pos[a - 1]) * mw;
                p.y = b == 0 ? y0 + pos[0] * mh : R[a][b - 1].y + (pos[b] - pos[b - 1]) * mh;
            }
            // Every point but the first is refined, the two taken from the finder patterns too.
            if (!(a == 0 && b == 0) && mw >= 2.5) refine_alignment(region, p.x, p.y, mw, mh);
            R[a][b] = p;
            G[a + 1][b + 1] = p;
        }
    const int e = c + 1;
    G[0][0] = {x0, y0};
    G[e][0] = {T.right - (mw - 1) / 2, T.top + (mh - 1) / 2};
    G[0][e] = {S.left + (mw - 1) / 2, S.bottom - (mh - 1) / 2};
    G[e][e] = {R[c - 1][c - 1].x + (N - 1 - pos[c - 1]) * mw, R[c - 1][c - 1].y + (N - 1 - pos[c - 1]) * mh};
    for (int a = 0; a < c; ++a) {
        const double f = static_cast<double>(a + 1) / (c + 1);
        G[a + 1][0] = {R[a][0].x, G[0][0].y + (G[e][0].y - G[0][0].y) * f};
        G[0][a + 1] = {G[0][0].x + (G[0][e].x - G[0][0].x) * f, R[0][a].y};
        G[a + 1][e] = {R[a][c - 1].x, G[0][e].y + (G[e][e].y - G[0][e].y) * f};
        G[e][a + 1] = {G[e][0].x + (G[e][e].x - G[e][0].x) * f, R[c - 1][a].y};
    }
    int ref[9];
    ref[0] = 0;
    for (int a = 0; a < c; ++a) ref[a + 1] = pos[a];
    ref[e] = N - 1;
    // Cell bounds of every coordinate: lower = last reference below, upper = the next one at or above.
    int lower[177], upper[177];
    for (int v = 0; v < N; ++v) {
        int l = 0;
        for (int i = 0; i <= e; ++i)
            if (ref[i] < v) l = i;
        int u = l + 1;
        while (u < e && ref[u] < v) ++u;
        lower[v] = l;
        upper[v] = u;
    }
    auto lerp = [](Pt p, Pt q, double f) { return Pt{p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f}; };
    for (int x = 0; x < N; ++x) {
        const int lx = lower[x], ux = upper[x];
        const double spanX = ref[ux] - ref[lx];
        const double fx = spanX > 0 ? (x - ref[lx]) / spanX : 0;
        for (int y = 0; y < N; ++y) {
            const int ly = lower[y], uy = upper[y];
            const double spanY = ref[uy] - ref[ly];
            Pt p{0, 0};
            if (spanX > 0 && spanY > 0) {
                const Pt top = lerp(G[lx][ly], G[ux][ly], fx), bottom = lerp(G[lx][uy], G[ux][uy], fx);
                p = lerp(top, bottom, (y - ref[ly]) / spanY);
            }
            if (!sample_value(region, p.x, p.y, values[x * N + y])) return 1027;
        }
    }
    return 1;
}

namespace {

// The attempts of one orientation share all that their threshold does not touch: the boxes
// refined, the symbol's bounds and version estimate, and for each version the module centres and
// the grey values there. An attempt compares those values with its threshold; one whose modules
// come out as an earlier attempt's did, for the same version, fails as that one failed and is not
// decoded again (decoding reads nothing but the version and the modules).
class Attempts {
public:
    Attempts(const Region& region, const RegionFrame& rf) : region_(region) {
        ctx_.corner = rf.corner;
        ctx_.third = rf.third;
        ctx_.second = rf.second;
        ctx_.darkLevel = rf.darkLevel;
        ctx_.lightLevel = rf.lightLevel;
        const int side = region.side;
        status_ = 0;
        if (side <= 0) status_ = 1025;
        for (const Box* b : {&ctx_.corner, &ctx_.third, &ctx_.second}) {
            for (double v : {b->left, b->top, b->right, b->bottom})
                if (!(v >= 0 && v <= side - 1)) status_ = 1025;
            if (!(b->left < b->right && b->top < b->bottom)) status_ = 1025;
        }
        if (status_) return;
        refine_box(region, ctx_.corner);
        refine_box(region, ctx_.third);
        refine_box(region, ctx_.second);
        ctx_.left = rnd(ctx_.corner.left);
        ctx_.top = rnd(ctx_.corner.top);
        ctx_.right = rnd(ctx_.third.right);
        ctx_.bottom = rnd(ctx_.second.bottom);
        const double f = ((ctx_.third.right - ctx_.third.left + 1) + (ctx_.corner.right - ctx_.corner.left + 1)) / 14;
        if (!(f > 0)) {
            status_ = 1026;
            return;
        }
        const double estimate = ((ctx_.right - ctx_.left + 1) / f - 17) * 0.25 + 0.5;
        estimated_ = (estimate >= 1 && estimate < 7) ? static_cast<int>(estimate) : 0;
    }

    // One attempt at threshold t, as the sweep makes it.
    int at(int threshold, uint8_t* matrix, Text& text) {
        if (status_) return status_;
        SampleContext ctx = ctx_;
        ctx.threshold = static_cast<uint8_t>(std::clamp(threshold, 0, 255));
        const int version = estimated_ ? estimated_ : version_from_blocks(region_, ctx);
        if (version < 1 || version > 40) return 1026;
        ctx.version = version;
        const int N = 4 * version + 17;
        if (version != sampledVersion_) {
            sampledVersion_ = version;
            values_.resize(static_cast<size_t>(N) * N);
            sampled_ = sample_values(region_, ctx, values_.data());
            moduleWidth_ = ctx.moduleWidth;
            moduleHeight_ = ctx.moduleHeight;
        }
        if (sampled_ != 1) return 1027;
        ctx.moduleWidth = moduleWidth_;
        ctx.moduleHeight = moduleHeight_;
        // Everything after reads and writes the version's N x N modules only: only their columns are cleared.
        std::memset(matrix, 0, static_cast<size_t>(N) * kMatrixSide);
        const int t = ctx.threshold;
        std::vector<uint64_t> modules((static_cast<size_t>(N) * N + 63) / 64 + 1, 0);
        modules[0] = static_cast<uint64_t>(version);
        for (int x = 0; x < N; ++x)
            for (int y = 0; y < N; ++y) {
                const size_t i = static_cast<size_t>(x) * N + y;
                const bool dark = t > values_[i];
                matrix[x * kMatrixSide + y] = dark ? 1 : 0;
                modules[1 + i / 64] |= static_cast<uint64_t>(dark) << (i % 64);
            }
        for (const Failure& f : failed_)
            if (f.modules == modules) return f.status;
        const int status = decode_symbol_matrix(ctx, matrix, text);
        if (status != 1) failed_.push_back(Failure{std::move(modules), status});
        return status;
    }

private:
    struct Failure {
        std::vector<uint64_t> modules;  // the version, then the modules a bit each
        int status;
    };
    const Region& region_;
    SampleContext ctx_;
    int status_ = 0, estimated_ = 0;
    int sampledVersion_ = 0, sampled_ = 0;
    double moduleWidth_ = 0, moduleHeight_ = 0;
    std::vector<double> values_;
    std::vector<Failure> failed_;
};

// Sweep of one orientation; true when an attempt decoded.
bool sweep(const Region& region, const RegionFrame& rf, uint8_t* matrix, Text& text) {
    std::vector<int> ts;
    if (region.sourceBits == 1)
        ts.push_back((rf.lightLevel + rf.darkLevel) >> 1);
    else
        ts = threshold_sequence(rf.darkLevel, rf.lightLevel);
    Attempts attempts(region, rf);
    for (int t : ts)
        if (attempts.at(t, matrix, text) == 1) return true;
    text.length = 0;
    return false;
}

}  // namespace

int decode_attempt(const Region& region, const RegionFrame& rf, int threshold, uint8_t* matrix, Text& text) {
    return Attempts(region, rf).at(threshold, matrix, text);
}

// The mirror image about the region's diagonal: pixel (u, n) takes pixel (n, u). (A quarter turn
// about side div 2 after mirroring the rows lands one pixel off on an even side, so the finder
// boxes, which move with the picture, would no longer sit on their patterns.) Blocks of 32 x 32
// keep both the rows read and the rows written in the cache.
void transpose_region(Region& region) {
    const int side = region.side;
    std::vector<uint8_t>& p = region.pixels;
    std::vector<uint8_t> out(p.size());
    constexpr int kBlock = 32;
    for (int n0 = 0; n0 < side; n0 += kBlock)
        for (int u0 = 0; u0 < side; u0 += kBlock) {
            const int n1 = std::min(side, n0 + kBlock), u1 = std::min(side, u0 + kBlock);
            for (int n = n0; n < n1; ++n) {
                uint8_t* row = out.data() + static_cast<size_t>(n) * side;
                for (int u = u0; u < u1; ++u) row[u] = p[static_cast<size_t>(u) * side + n];
            }
        }
    p.swap(out);
}

RegionFrame transposed(const RegionFrame& rf) {
    auto flip = [](const Box& b) { return Box{b.top, b.left, b.bottom, b.right, b.cy, b.cx}; };
    RegionFrame t = rf;
    t.corner = flip(rf.corner);
    t.third = flip(rf.second);
    t.second = flip(rf.third);
    return t;
}

int decode_with_mirror_retry(Region& region, const RegionFrame& rf, Text& text) {
    uint8_t* matrix = scratch(Scratch::Matrix, kMatrixSize);
    if (!matrix) throw std::bad_alloc();
    text.length = 0;
    if (sweep(region, rf, matrix, text) && text.length > 0) return 1;
    transpose_region(region);
    std::memset(text.data, 0, sizeof text.data);
    text.length = 0;
    // The boxes go with the picture: the second finder's box is now the third's. On a symbol seen
    // square on the two lie mirror-wise about the diagonal and nothing changes.
    sweep(region, transposed(rf), matrix, text);
    return text.length > 0 ? 1 : 0;
}

}  // namespace glyphread
