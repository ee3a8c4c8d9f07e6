#include "ansi.hpp"

#include <cmath>

#include "qv/text.hpp"

namespace pos {

std::string to_ansi(std::string_view utf8) { return qv::utf8_to_gbk(utf8); }
std::string from_ansi(std::string_view gbk) { return qv::gbk_to_utf8(gbk); }
std::size_t ansi_len(std::string_view utf8) { return to_ansi(utf8).size(); }

std::string ansi_mid(std::string_view utf8, long start, long count) {
    if (count < 0 || start < 1) return "";
    std::string g = to_ansi(utf8);
    std::size_t from = static_cast<std::size_t>(start - 1);
    if (from >= g.size()) return "";
    // Find character starts so that neither end splits a double-byte character.
    std::size_t pos = 0;
    while (pos < from) pos += (static_cast<unsigned char>(g[pos]) >= 0x81 && pos + 1 < g.size()) ? 2 : 1;
    std::size_t begin = pos;
    std::size_t limit = count == 0 ? g.size() : std::min(g.size(), from + static_cast<std::size_t>(count));
    std::size_t end = begin;
    while (end < limit) {
        std::size_t w = (static_cast<unsigned char>(g[end]) >= 0x81 && end + 1 < g.size()) ? 2 : 1;
        if (end + w > limit) break;
        end += w;
    }
    return from_ansi(std::string_view(g).substr(begin, end - begin));
}

std::string fit(std::string_view utf8, std::size_t n) {
    std::u16string w = qv::utf8_to_utf16(utf8);
    if (w.size() > n) {
        w.resize(n);
        // Do not leave half of a surrogate pair behind.
        if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) w.back() = u' ';
    }
    w.append(n - w.size(), u' ');
    return qv::utf16_to_utf8(w);
}

std::string trim_spaces(std::string_view s) {
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return "";
    std::size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

double leading_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    double v = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        any = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v += (s[i++] - '0') * scale;
            scale /= 10;
            any = true;
        }
    }
    if (!any) return 0;
    return neg ? -v : v;
}

long long round_half_away(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 9.2e18) return 9'200'000'000'000'000'000LL;
    if (v < -9.2e18) return -9'200'000'000'000'000'000LL;
    return static_cast<long long>(std::llround(v));
}

}  // namespace pos
