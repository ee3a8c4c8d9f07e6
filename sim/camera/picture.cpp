#include "picture.hpp"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace camsim {

namespace {

bool load_png(const std::string& path, Grey* out, std::string* error) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        *error = img.message;
        return false;
    }
    img.format = PNG_FORMAT_GRAY;
    if (img.width == 0 || img.height == 0 || img.width > 8192 || img.height > 8192) {
        png_image_free(&img);
        *error = "picture too large";
        return false;
    }
    out->width = static_cast<int>(img.width);
    out->height = static_cast<int>(img.height);
    out->pixels.assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, out->pixels.data(), 0, nullptr)) {
        *error = img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

bool load_pgm(const std::string& path, Grey* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto token = [&](std::string* t) {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
                continue;
            }
            break;
        }
        size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        *t = data.substr(start, at - start);
        return !t->empty();
    };
    std::string magic, ws, hs, ms;
    if (!token(&magic) || (magic != "P5" && magic != "P2") || !token(&ws) || !token(&hs) || !token(&ms)) {
        *error = "not a PGM picture";
        return false;
    }
    long w = std::strtol(ws.c_str(), nullptr, 10), h = std::strtol(hs.c_str(), nullptr, 10);
    long max = std::strtol(ms.c_str(), nullptr, 10);
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || max <= 0 || max > 255) {
        *error = "unsupported PGM size or depth";
        return false;
    }
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->pixels.resize(static_cast<size_t>(w * h));
    if (magic == "P5") {
        ++at;  // the single blank after the maximum
        if (data.size() < at + out->pixels.size()) {
            *error = "PGM picture cut short";
            return false;
        }
        for (size_t i = 0; i < out->pixels.size(); ++i)
            out->pixels[i] = static_cast<uint8_t>(static_cast<unsigned char>(data[at + i]) * 255 / max);
    } else {
        for (auto& p : out->pixels) {
            std::string t;
            if (!token(&t)) {
                *error = "PGM picture cut short";
                return false;
            }
            p = static_cast<uint8_t>(std::clamp(std::strtol(t.c_str(), nullptr, 10), 0L, max) * 255 / max);
        }
    }
    return true;
}

}  // namespace

bool load_picture(const std::string& path, Grey* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    if (!in.gcount()) {
        *error = "cannot read " + path;
        return false;
    }
    if (static_cast<unsigned char>(head[0]) == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return load_png(path, out, error);
    return load_pgm(path, out, error);
}

Grey fit(const Grey& in, int width, int height) {
    if (in.width == width && in.height == height) return in;
    Grey out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, 255);
    const double scale = std::min(double(width) / in.width, double(height) / in.height);
    const int w = std::max(1, static_cast<int>(in.width * scale)), h = std::max(1, static_cast<int>(in.height * scale));
    const int x0 = (width - w) / 2, y0 = (height - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(in.width - 1, static_cast<int>((x + 0.5) / scale));
            const int sy = std::min(in.height - 1, static_cast<int>((y + 0.5) / scale));
            out.pixels[static_cast<size_t>(y0 + y) * width + x0 + x] = in.pixels[static_cast<size_t>(sy) * in.width + sx];
        }
    return out;
}

std::vector<uint8_t> to_yuy2(const Grey& g) {
    std::vector<uint8_t> f(g.pixels.size() * 2);
    for (size_t i = 0; i < g.pixels.size(); ++i) {
        f[2 * i] = g.pixels[i];
        f[2 * i + 1] = 128;  // U and V alternate; both neutral
    }
    return f;
}

}  // namespace camsim
