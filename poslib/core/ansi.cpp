#include "poslib/ansi.hpp"

#include <cmath>

#include "qv/text.hpp"

namespace pos {

std::string to_ansi(std::string_view utf8) { return qv::utf8_to_gbk(utf8); }
std::string from_ansi(std::string_view gbk) { return qv::gbk_to_utf8(gbk); }
std::size_t ansi_len(std::string_view utf8) { return to_ansi(utf8).size(); }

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
