#include <algorithm>

#include "qv/raster.hpp"

namespace qv::raster {

Canvas::Canvas(int width, int height, Rgb fill) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    width_ = width;
    height_ = height;
    px_.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < px_.size(); i += 3) {
        px_[i] = fill.r;
        px_[i + 1] = fill.g;
        px_[i + 2] = fill.b;
    }
}

void rectangle(Canvas& c, int left, int top, int right, int bottom, Rgb pen, Rgb fill) {
    if (right - left < 1 || bottom - top < 1) return;
    const int x0 = std::max(left, 0), x1 = std::min(right, c.width());
    const int y0 = std::max(top, 0), y1 = std::min(bottom, c.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const bool edge = x == left || x == right - 1 || y == top || y == bottom - 1;
            c.set(x, y, edge ? pen : fill);
        }
}

void transparent_copy(Canvas& dst, int dx, int dy, long long dw, long long dh, const Canvas& src, int sx, int sy,
                      long long sw, long long sh, Rgb key) {
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || dw > (1LL << 31) || dh > (1LL << 31) || sw > (1LL << 31) ||
        sh > (1LL << 31))
        return;
    // Only the destination rows and columns that lie on the canvas are visited.
    const long long j0 = std::max(0LL, -static_cast<long long>(dy));
    const long long j1 = std::min(dh, static_cast<long long>(dst.height()) - dy);
    const long long i0 = std::max(0LL, -static_cast<long long>(dx));
    const long long i1 = std::min(dw, static_cast<long long>(dst.width()) - dx);
    for (long long j = j0; j < j1; ++j) {
        const long long y = sy + j * sh / dh;
        if (y < 0 || y >= src.height()) continue;
        for (long long i = i0; i < i1; ++i) {
            const long long x = sx + i * sw / dw;
            if (x < 0 || x >= src.width()) continue;
            const Rgb p = src.at(static_cast<int>(x), static_cast<int>(y));
            if (p == key) continue;
            dst.set(static_cast<int>(dx + i), static_cast<int>(dy + j), p);
        }
    }
}

}  // namespace qv::raster
