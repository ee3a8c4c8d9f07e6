// qrscan: decodes the QR symbols in PNG and PGM pictures (files or folders) with glyphread and
// prints, for each symbol, the file, the four points and the text.
//
//   qrscan [--raw] FILE|FOLDER ...
//
// Output, one line a symbol: FILE <TAB> x1,y1 x2,y2 x3,y3 x4,y4 <TAB> text
// With --raw only the text is printed. Exit status: 0 when every picture was read and at least one
// symbol was found, 1 when no symbol was found, 2 when a picture could not be read.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "glyphread.h"

namespace {

struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // rows top-down
};

bool read_png(const std::string& path, Grey& g, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = "not a readable PNG file";
        return false;
    }
    png_init_io(png, f);
    png_set_user_limits(png, 20000, 20000);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (type & PNG_COLOR_MASK_COLOR || type == PNG_COLOR_TYPE_PALETTE) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    g.width = png_get_image_width(png, info);
    g.height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != g.width) png_error(png, "unexpected row layout");
    g.pixels.assign(static_cast<size_t>(g.width) * g.height, 0);
    rows.resize(g.height);
    for (uint32_t y = 0; y < g.height; ++y) rows[y] = g.pixels.data() + static_cast<size_t>(y) * g.width;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// PGM, binary (P5) or plain (P2), any maxval up to 65535.
bool read_pgm(const std::string& path, Grey& g, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::string magic;
    in >> magic;
    auto next = [&](long& v) {
        for (;;) {
            in >> std::ws;
            if (in.peek() == '#') {
                std::string skip;
                std::getline(in, skip);
                continue;
            }
            return static_cast<bool>(in >> v);
        }
    };
    long w = 0, h = 0, maxval = 0;
    if ((magic != "P5" && magic != "P2") || !next(w) || !next(h) || !next(maxval) || w <= 0 || h <= 0 ||
        w > 20000 || h > 20000 || maxval <= 0 || maxval > 65535) {
        error = "not a PGM file";
        return false;
    }
    g.width = static_cast<uint32_t>(w);
    g.height = static_cast<uint32_t>(h);
    g.pixels.assign(static_cast<size_t>(w) * h, 0);
    if (magic == "P5") {
        in.get();  // the single whitespace after maxval
        const int bytes = maxval > 255 ? 2 : 1;
        std::vector<uint8_t> raw(static_cast<size_t>(w) * h * bytes);
        if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
            error = "PGM file is truncated";
            return false;
        }
        for (size_t i = 0; i < g.pixels.size(); ++i) {
            const long v = bytes == 2 ? (raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
            g.pixels[i] = static_cast<uint8_t>(std::min(v, maxval) * 255 / maxval);
        }
    } else {
        for (size_t i = 0; i < g.pixels.size(); ++i) {
            long v = 0;
            if (!next(v) || v < 0) {
                error = "PGM file is truncated";
                return false;
            }
            g.pixels[i] = static_cast<uint8_t>(std::min(v, maxval) * 255 / maxval);
        }
    }
    return true;
}

bool has_ext(const std::filesystem::path& p, const char* ext) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == ext;
}

// Returns the number of symbols, or -1 when the picture could not be read.
int scan_file(const std::string& path, bool raw) {
    Grey g;
    std::string error;
    const bool ok = has_ext(path, ".png") ? read_png(path, g, error) : read_pgm(path, g, error);
    if (!ok) {
        std::cerr << "qrscan: " << path << ": " << error << "\n";
        return -1;
    }
    // An 8-bit picture with a grey palette, bottom-up rows padded to four bytes, as the plug-in passes.
    const size_t stride = (static_cast<size_t>(g.width) + 3) / 4 * 4;
    std::vector<uint8_t> bits(stride * g.height, 0);
    for (uint32_t y = 0; y < g.height; ++y)
        std::memcpy(&bits[stride * (g.height - 1 - y)], &g.pixels[static_cast<size_t>(y) * g.width], g.width);
    std::vector<GlyphPaletteEntry> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    GlyphImage image{g.width, g.height, bits.data(), palette.data(), 8};
    GlyphRect rect{0, 0, 0, 0};
    GlyphResult result;
    GlyphreadInit(&result);
    const int status = Glyphread(&image, &rect, &result);
    if (status != GLYPHREAD_OK) {
        std::cerr << "qrscan: " << path << ": decoder status " << status << "\n";
        GlyphreadFree(&result);  // a search out of memory may have stored symbols
        return -1;
    }
    for (uint32_t i = 0; i < result.count; ++i) {
        const GlyphSymbol& s = result.items[i];
        const std::string text(reinterpret_cast<const char*>(s.data), s.length);
        if (raw) {
            std::cout << text << "\n";
        } else {
            std::cout << path << "\t" << s.x1 << "," << s.y1 << " " << s.x2 << "," << s.y2 << " " << s.x3 << ","
                      << s.y3 << " " << s.x4 << "," << s.y4 << "\t" << text << "\n";
        }
    }
    const int n = static_cast<int>(result.count);
    GlyphreadFree(&result);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    bool raw = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--raw") {
            raw = true;
        } else if (a == "-h" || a == "--help") {
            std::cout << "usage: qrscan [--raw] FILE|FOLDER ...\n";
            return 0;
        } else {
            std::error_code ec;
            if (std::filesystem::is_directory(a, ec)) {
                std::vector<std::string> inside;
                for (const auto& e : std::filesystem::directory_iterator(a, ec))
                    if (e.is_regular_file() && (has_ext(e.path(), ".png") || has_ext(e.path(), ".pgm")))
                        inside.push_back(e.path().string());
                std::sort(inside.begin(), inside.end());
                files.insert(files.end(), inside.begin(), inside.end());
            } else {
                files.push_back(a);
            }
        }
    }
    if (files.empty()) {
        std::cerr << "usage: qrscan [--raw] FILE|FOLDER ...\n";
        return 2;
    }
    int found = 0;
    bool failed = false;
    for (const std::string& f : files) {
        const int n = scan_file(f, raw);
        if (n < 0)
            failed = true;
        else
            found += n;
    }
    std::cout.flush();
    return failed ? 2 : (found > 0 ? 0 : 1);
}
