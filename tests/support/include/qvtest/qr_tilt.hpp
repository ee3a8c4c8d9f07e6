// A symbol seen by a close pinhole camera that is tilted about the picture's horizontal axis, the
// way a clerk holds a card or a phone under the counter camera: the far edge comes out smaller than
// the near one. And the tilt bands that the decoder's tests and the QR benchmark share.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qvtest/qr_fixture.hpp"

namespace qrtest {

struct Tilt {
    double module = 4;        // pixels per module at the symbol's centre
    double tilt = 0;          // degrees about the picture's horizontal axis; positive takes the top edge away
    double distance = 2.5;    // the camera's distance from the symbol's centre, in the symbol's half-widths
    double angle = 0;         // degrees, the symbol first turned in its own plane (as Placement::angle)
    double cx = -1, cy = -1;  // where the symbol's centre appears; -1 = the canvas centre
    uint8_t darkLevel = 0, lightLevel = 255;
};

// The camera's mapping between symbol coordinates in modules (0..N across the symbol) and pixels.
struct TiltCamera {
    double N, cx, cy, co, si, ct, st, D, f;
    TiltCamera(int width, const Canvas& c, const Tilt& p)
        : N(width), cx(p.cx < 0 ? c.width / 2.0 : p.cx), cy(p.cy < 0 ? c.height / 2.0 : p.cy),
          co(std::cos(p.angle * M_PI / 180.0)), si(std::sin(p.angle * M_PI / 180.0)),
          ct(std::cos(p.tilt * M_PI / 180.0)), st(std::sin(p.tilt * M_PI / 180.0)),
          D(p.distance * width / 2.0),  // in modules
          f(D * p.module) {}           // focal length in pixels, so that the centre keeps the module size
    // Turned in its plane, leaned about the horizontal axis, then projected through the pinhole.
    Pt forward(double u, double v) const {
        const double du = u - N / 2.0, dv = v - N / 2.0;
        const double xs = du * co + dv * si, ys = -du * si + dv * co;
        const double z = D - ys * st;
        return Pt{cx + f * xs / z, cy + f * ys * ct / z};
    }
    bool inverse(double X, double Y, double& u, double& v) const {
        const double x = X - cx, y = Y - cy;
        const double den = f * ct + y * st;
        if (den <= 0) return false;  // beyond the symbol plane's horizon
        const double ys = y * D / den, xs = x * (D - ys * st) / f;
        u = xs * co - ys * si + N / 2.0;
        v = xs * si + ys * co + N / 2.0;
        return true;
    }
    // Centre of module (x, y) in pixel-index coordinates.
    Pt module_centre(double x, double y) const {
        const Pt q = forward(x + 0.5, y + 0.5);
        return Pt{q.x - 0.5, q.y - 0.5};
    }
};

// Draws the symbol (4x4 supersampling, a light quiet zone of 4 modules) and returns its finder centres
// as seen: top-left, bottom-left, top-right of the symbol.
inline std::vector<Pt> draw_tilted(Canvas& c, const Symbol& s, const Tilt& p) {
    const int N = s.width;
    const TiltCamera cam(N, c, p);
    // The projection keeps lines straight: the quiet zone's corners bound what is drawn.
    double x0 = c.width, y0 = c.height, x1 = 0, y1 = 0;
    for (double u : {-4.0, N + 4.0})
        for (double v : {-4.0, N + 4.0}) {
            const Pt q = cam.forward(u, v);
            x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
        }
    const int X0 = std::max(0, static_cast<int>(x0) - 1), X1 = std::min(c.width, static_cast<int>(x1) + 2);
    const int Y0 = std::max(0, static_cast<int>(y0) - 1), Y1 = std::min(c.height, static_cast<int>(y1) + 2);
    for (int Y = Y0; Y < Y1; ++Y)
        for (int X = X0; X < X1; ++X) {
            int darkCount = 0, inCount = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double u, v;
                    if (!cam.inverse(X + (sx + 0.5) / 4, Y + (sy + 0.5) / 4, u, v)) continue;
                    if (u < -4 || v < -4 || u >= N + 4 || v >= N + 4) continue;
                    ++inCount;
                    const int mu = static_cast<int>(std::floor(u)), mv = static_cast<int>(std::floor(v));
                    if (mu >= 0 && mv >= 0 && mu < N && mv < N && s.dark(mu, mv)) ++darkCount;
                }
            if (inCount == 0) continue;
            const double fd = darkCount / 16.0, outside = (16 - inCount) / 16.0;
            const double light = p.lightLevel * (1 - outside) + c.at(X, Y) * outside;
            c.at(X, Y) = static_cast<uint8_t>(std::lround(light * (1 - fd) + p.darkLevel * fd));
        }
    return {cam.module_centre(3, 3), cam.module_centre(3, N - 4), cam.module_centre(N - 4, 3)};
}

// ---- tilt bands ----

inline std::string member_card_text(int version) {
    // Texts that make the encoder choose versions 1 to 4 at level M.
    static const char* texts[4] = {"VIP-000123", "shop.example/m/00012345", "member:8823 0042 1177 | level gold",
                                   "member card 6222 0200 1234 5678; points 1200; name WANG"};
    return texts[std::clamp(version, 1, 4) - 1];
}

struct TiltFrame {
    int version = 0;
    Tilt tilt;
    std::string text;
    Canvas picture{320, 240};  // rows top-down, as seen
    std::vector<Pt> centres;   // finder centres as seen: top-left, bottom-left, top-right
};

// Frames of 320x240 at camera levels (dark 35, light 215, sensor noise of +-6): versions 1 to 4 in
// turn, 3 to 6 pixels a module, tilts drawn from [lo, hi) degrees with alternating sign. The same
// frames for the same arguments on every run.
inline std::vector<TiltFrame> tilt_band(double lo, double hi, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> tilt(lo, hi), module(3, 6);
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<TiltFrame> out;
    for (int k = 0; k < count; ++k) {
        TiltFrame f;
        f.version = 1 + k % 4;
        f.text = member_card_text(f.version);
        f.tilt.module = module(rng);
        f.tilt.tilt = tilt(rng) * (k % 2 ? 1 : -1);
        f.tilt.darkLevel = 35;
        f.tilt.lightLevel = 215;
        for (auto& v : f.picture.grey) v = 215;
        f.centres = draw_tilted(f.picture, encode_bytes(f.text, f.version, QR_ECLEVEL_M), f.tilt);
        for (auto& v : f.picture.grey) v = static_cast<uint8_t>(std::clamp(v + noise(rng), 0, 255));
        out.push_back(std::move(f));
    }
    return out;
}

struct TiltBand {
    const char* name;
    double lo, hi;
};
inline constexpr TiltBand kTiltBands[] = {{"1-5 deg", 1, 5}, {"5-9 deg", 5, 9}, {"9-14 deg", 9, 14}};

}  // namespace qrtest
