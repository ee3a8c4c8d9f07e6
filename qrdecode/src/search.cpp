// The search loop: finder triplets from the candidate squares, each handed to the region decoder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "qrdecode/glyphread_internal.hpp"

namespace glyphread {
namespace {

// Repeatedly takes the largest selected square, pairs it with squares that could share a side of a
// symbol with it, looks for one more square that makes a right angle, and passes the ordered three
// on to be cut out and decoded. The candidate table is the shared state: clearing an entry's
// selected flag takes it out of every later step. Each pass clears at least the square it began
// with, so the loop ends. Both constants here use pi as 3.1415926.
constexpr double kDegree = 0.017453292222222222;
constexpr double kRightAngle = 1.5707963;

// sizeRatio is a factor allowed either way and angleTol is in degrees. distRatio bounds a ratio of
// squared distances, so 1.44 lets two sides differ in length by a factor of 1.2.
struct Tolerance {
    double sizeRatio, angleTol, distRatio;
};
constexpr Tolerance kPartner{2.0, 10.0, 1.44};
constexpr Tolerance kThird{2.0, 5.0, 1.44};

bool size_matches(const SquareCandidate& ref, const SquareCandidate& c, double sizeRatio) {
    // Two squares that both have concentric 3 must agree within 1.1, whatever the caller allows.
    // With a reference perimeter of 100, 115 fails for such a pair but passes under a ratio of
    // 2.0, which takes 50 to 200.
    const double a = (ref.concentric == 3 && c.concentric == 3) ? 1.1 : sizeRatio;
    if (ref.perimeter == 0) return false;
    const double r = static_cast<double>(c.perimeter) / ref.perimeter;
    return r >= 1.0 / a && r <= a;
}

// The line from a to b runs at about 45 degrees to a's corner direction.
bool along_side(const SquareCandidate& a, const SquareCandidate& b, double angleTol) {
    const double ux = a.farX - a.centreX, uy = a.farY - a.centreY;
    const double dx = b.centreX - a.centreX, dy = b.centreY - a.centreY;
    const double dot = ux * dx + uy * dy;
    // Zero also covers coincident centres, so a square never matches itself. find_partners relies
    // on this, having no test for its own index.
    if (dot == 0) return false;
    // Cross over dot is the tangent of the angle between the two directions. Dropping the sign
    // accepts both sides of the corner direction, and the opposite direction too. A tolerance of
    // 10 takes tangents from about 0.70 to 1.43.
    const double r = std::fabs((dx * uy - ux * dy) / dot);
    return r >= std::tan((45 - angleTol) * kDegree) && r <= std::tan((45 + angleTol) * kDegree);
}

// Angle of p seen from c, y taken upward.
double angle(const SquareCandidate& c, const SquareCandidate& p) {
    const double dx = p.centreX - c.centreX;
    if (dx == 0) return c.centreY > p.centreY ? kRightAngle : -kRightAngle;
    return std::atan2(c.centreY - p.centreY, dx);
}

bool right_angle(double diff, double tol) {
    const double t = tol * kDegree;
    // The difference of two angles can be off by a full turn, so -270 degrees counts as +90: from
    // 170 to -100 is such a step. A turn of -90 is refused, which lets callers tell the two senses
    // apart by swapping the operands.
    return (diff > kRightAngle - t && diff < kRightAngle + t) || (diff > -3 * kRightAngle - t && diff < -3 * kRightAngle + t);
}

double dist2(const SquareCandidate& a, const SquareCandidate& b) {
    const double dx = a.centreX - b.centreX, dy = a.centreY - b.centreY;
    return dx * dx + dy * dy;
}

// The cast cuts toward zero, so this rounds half up for values from zero upward: 12.5 gives 13 and
// 12.4 gives 12.
int round_half(double v) { return static_cast<int>(v + 0.5); }

}  // namespace

// Returns -1 when nothing is selected, which ends the search. On equal areas the earlier entry
// wins.
int pick_largest(const std::vector<SquareCandidate>& table) {
    int best = -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].selected && (best < 0 || table[i].area > table[best].area)) best = static_cast<int>(i);
    return best;
}

int find_partners(const std::vector<SquareCandidate>& table, int m, std::vector<int>& out, int max) {
    out.clear();
    const SquareCandidate& cm = table[m];
    for (size_t i = 0; i < table.size(); ++i) {
        const SquareCandidate& ci = table[i];
        if (!ci.selected) continue;
        if (!size_matches(cm, ci, kPartner.sizeRatio)) continue;
        // Tested from both ends, because each square has its own corner direction and both must
        // fit a shared side.
        if (!along_side(cm, ci, kPartner.angleTol) || !along_side(ci, cm, kPartner.angleTol)) continue;
        out.push_back(static_cast<int>(i));
        if (static_cast<int>(out.size()) == max) {
            message("too many similar squre");
            break;
        }
    }
    return static_cast<int>(out.size());
}

// Takes the first fitting square in table order. third and type are written only on success; type
// records whether the right angle lies at m (0, 1) or at t (2, 3), and in which sense it turns.
bool find_third(const std::vector<SquareCandidate>& table, int m, int t, int& third, int& type) {
    const SquareCandidate &cm = table[m], &ct = table[t];
    const double lo = 1.0 / kThird.distRatio, hi = kThird.distRatio;
    for (size_t k = 0; k < table.size(); ++k) {
        const int i = static_cast<int>(k);
        const SquareCandidate& ci = table[k];
        if (!ci.selected || i == m || i == t) continue;
        if (!size_matches(cm, ci, kThird.sizeRatio) || !size_matches(ct, ci, kThird.sizeRatio)) continue;
        const double mt = dist2(cm, ct);
        if (mt > 0) {
            const double q = dist2(cm, ci) / mt;
            // The two sides meeting at the corner must be about equal. If m and t were the
            // diagonal of a square, the ratio would be 0.5, below the lower bound of about 0.69,
            // so such a pair finds no third here.
            if (q > lo && q < hi) {
                const double At = angle(cm, ct), Ai = angle(cm, ci);
                if (right_angle(Ai - At, kThird.angleTol)) {
                    third = i;
                    type = 0;
                    return true;
                }
                if (right_angle(At - Ai, kThird.angleTol)) {
                    third = i;
                    type = 1;
                    return true;
                }
            }
            const double q2 = dist2(ct, ci) / mt;
            if (q2 > lo && q2 < hi) {
                const double Bm = angle(ct, cm), Bi = angle(ct, ci);
                if (right_angle(Bi - Bm, kThird.angleTol)) {
                    third = i;
                    type = 2;
                    return true;
                }
                if (right_angle(Bm - Bi, kThird.angleTol)) {
                    third = i;
                    type = 3;
                    return true;
                }
            }
        }
    }
    return false;
}

// Intersects the vertical line through px with the edges and tests whether py lies between two
// crossings, borders included. For a square from (0,0) to (10,10) and the point (5,4), the
// crossings are 10 and 0, so it is inside. Fewer than two crossings means outside.
bool point_in_quad(double px, double py, const double qx[4], const double qy[4]) {
    double e[2];
    int found = 0;
    for (int k = 0; k < 4 && found < 2; ++k) {
        const double x1 = qx[k], y1 = qy[k], x2 = qx[(k + 1) % 4], y2 = qy[(k + 1) % 4];
        // A vertical edge has no single crossing and would divide by zero, so it only answers for
        // points lying on it.
        if (x1 != x2) {
            const double ev = y1 + (y2 - y1) * (px - x1) / (x2 - x1);
            if (ev >= std::min(y1, y2) && ev <= std::max(y1, y2) && px >= std::min(x1, x2) && px <= std::max(x1, x2))
                e[found++] = ev;
        } else if (px == x1 && py >= std::min(y1, y2) && py <= std::max(y1, y2)) {
            return true;
        }
    }
    return found == 2 && py >= std::min(e[0], e[1]) && py <= std::max(e[0], e[1]);
}

// Returns 768 if no candidates could be obtained, leaving result->count untouched; 1 when the
// search ends, even with nothing found; 2 when memory runs out; 3 when limit is reached. Symbols
// already stored stay counted in every later case. The limit is tested after a store, so items
// needs room for at least one.
int locate_and_decode_symbols(const GlyphWork& work, const GlyphRect* rect, uint32_t limit, GlyphResult* result,
                              SearchWork* spent) {
    SearchWork local;
    SearchWork& w = spent ? *spent : local;
    w = SearchWork{};
    (void)rect;  // the working image already is the rectangle: its points are rectangle coordinates
    try {
        std::vector<SquareCandidate> table;
        if (!find_candidates(work, table)) return 768;
        result->count = 0;
        std::vector<int> partners;
        Region region;
        std::unique_ptr<Text> text(new Text);
        for (;;) {
            const int m = pick_largest(table);
            if (m < 0) return 1;
            bool stored = false;
            find_partners(table, m, partners, kMaxPartners);
            for (int t : partners) {
                // The work bound: the search ends there, keeping what it found.
                if (w.triplet_decodes == kMaxTripletDecodes || w.third_searches == kMaxThirdSearches) return 1;
                ++w.third_searches;
                int third = -1, type = -1;
                if (!find_third(table, m, t, third, type)) continue;
                ++w.triplet_decodes;
                int corner = m, second = t, thirdIdx = third;
                // All four cases yield one orientation: seen from the corner with y upward, third
                // lies a quarter turn counterclockwise from second. With m at (0,0), t at (100,0)
                // and the found square at (0,100), y downward, the type is 1 and the found square
                // becomes second.
                switch (type) {
                case 0: corner = m; second = t; thirdIdx = third; break;
                case 1: corner = m; second = third; thirdIdx = t; break;
                case 2: corner = t; second = m; thirdIdx = third; break;
                case 3: corner = t; second = third; thirdIdx = m; break;
                }
                const SquareCandidate &K = table[corner], &S = table[second], &T = table[thirdIdx];
                SymbolFrame frame;
                frame.corner.cx = K.centreX;
                frame.corner.cy = K.centreY;
                frame.second.cx = S.centreX;
                frame.second.cy = S.centreY;
                frame.third.cx = T.centreX;
                frame.third.cy = T.centreY;
                frame.sizeHint = std::max({K.farDist2, S.farDist2, T.farDist2});
                frame.concentricMax = std::max({K.concentric, S.concentric, T.concentric});
                int i = 0;
                // The order is corner, third, second, unlike the frame's named points; area and
                // farDist2 must share it.
                for (const SquareCandidate* c : {&K, &T, &S}) {
                    frame.area[i] = c->area;
                    frame.farDist2[i++] = c->farDist2;
                }
                // Finder patterns of unlike sizes show a symbol held at a tilt, which is read from its
                // plane. Unlike sizes also come from a pixel more or less on small patterns: what the
                // plane does not read is read square on, as it always was.
                RegionFrame rf;
                const PlaneView view = plane_view(frame);
                bool read = false;
                if (view.tilted && cut_symbol_region(work, frame, region, rf, view)) {
                    // The text buffer is reused, so its length is cleared before each attempt;
                    // otherwise an earlier failure could leave a length that passes for a result.
                    text->length = 0;
                    read = decode_with_mirror_retry(region, rf, *text) == 1 && text->length > 0;
                }
                if (!read) {
                    if (!cut_symbol_region(work, frame, region, rf)) continue;
                    text->length = 0;
                    if (decode_with_mirror_retry(region, rf, *text) != 1 || text->length == 0) continue;
                }

                table[m].selected = table[t].selected = table[third].selected = 0;
                // The fourth point completes the parallelogram: (10,10), (10,110) and (110,10)
                // give (110,110). It sits between second and third so that the edges follow the
                // outline and do not cross.
                const double qx[4] = {K.centreX, S.centreX, S.centreX + T.centreX - K.centreX, T.centreX};
                const double qy[4] = {K.centreY, S.centreY, S.centreY + T.centreY - K.centreY, T.centreY};
                // Squares within the decoded symbol are dropped so they cannot start or join
                // another triplet.
                for (SquareCandidate& c : table)
                    if (c.selected && point_in_quad(c.centreX, c.centreY, qx, qy)) c.selected = 0;

                GlyphSymbol& item = result->items[result->count];
                // The buffer is not freed here and stays with the result. No terminator is added,
                // so readers must go by item.length.
                item.data = static_cast<uint8_t*>(std::malloc(kTextSize));
                if (!item.data) {
                    message("alloc mem error");
                    return 2;
                }
                const uint32_t n = std::min<uint32_t>(text->length, kTextSize);
                std::memcpy(item.data, text->data, n);
                item.length = n;
                item.x1 = round_half(K.centreX);
                item.y1 = round_half(K.centreY);
                item.x2 = round_half(S.centreX);
                item.y2 = round_half(S.centreY);
                item.x3 = round_half(T.centreX);
                item.y3 = round_half(T.centreY);
                // Built from the rounded points so the four reported corners form an exact
                // parallelogram. Rounding the real sum can differ: 20.4 + 30.4 - 10.5 rounds to
                // 40, while 20 + 30 - 11 is 39.
                item.x4 = item.x3 + item.x2 - item.x1;
                item.y4 = item.y3 + item.y2 - item.y1;
                // Raised only once the item is complete, so a failed allocation leaves no
                // half-filled entry counted.
                result->count += 1;
                if (result->count >= limit) {
                    message("too many pSearchCount");
                    return 3;
                }
                stored = true;
                // The remaining partners belong to a square that is now used up, so a new largest
                // one must be picked.
                break;
            }
            // Without this the same square would be picked forever. It also stops serving as a
            // partner or third for smaller squares.
            if (!stored) table[m].selected = 0;
        }
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

}  // namespace glyphread
