#include "qv/text.hpp"

#include <cerrno>
#include <iconv.h>

namespace qv {
namespace {

// Decodes one UTF-8 character at s[i]; returns the code point or -1 for an invalid sequence,
// and advances i past what was consumed (at least one byte).
long decode_utf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len;
    long cp;
    if (c < 0x80) { ++i; return c; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else { ++i; return -1; }
    if (i + len > s.size()) { ++i; return -1; }
    for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) { ++i; return -1; }
        cp = (cp << 6) | (d & 0x3F);
    }
    static const long min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return -1; }
    i += len;
    return cp;
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Converts between UTF-8 and GBK one character at a time through iconv, so that each
// character that cannot be converted becomes exactly one '?'; *lost counts them.
std::string convert(std::string_view in, const char* to, const char* from, bool from_utf8, size_t* lost = nullptr) {
    std::string out;
    size_t missed = 0;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (lost) *lost = in.size();
        return std::string(in);
    }
    size_t i = 0;
    while (i < in.size()) {
        size_t start = i;
        size_t len;
        if (from_utf8) {
            if (decode_utf8(in, i) < 0) { out.push_back('?'); ++missed; continue; }
            len = i - start;
        } else {
            unsigned char c = static_cast<unsigned char>(in[i]);
            len = (c < 0x80 || i + 1 >= in.size()) ? 1 : 2;
            i += len;
        }
        if (len == 1 && static_cast<unsigned char>(in[start]) < 0x80) {
            out.push_back(in[start]);
            continue;
        }
        char* ip = const_cast<char*>(in.data() + start);
        size_t il = len;
        char buf[16];
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) {
            out.push_back('?');
            ++missed;
            // A GBK lead byte whose trail is not a trail byte: consume only the lead.
            if (!from_utf8 && len == 2) i = start + 1;
            continue;
        }
        out.append(buf, static_cast<size_t>(op - buf));
    }
    iconv_close(cd);
    if (lost) *lost = missed;
    return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        long cp = decode_utf8(s, i);
        if (cp < 0) { out.push_back(u'?'); continue; }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned long c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else {
                out.push_back('?');
                continue;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            out.push_back('?');
            continue;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string utf8_to_gbk(std::string_view s) { return convert(s, "GBK", "UTF-8", true); }
std::string gbk_to_utf8(std::string_view s) { return convert(s, "UTF-8", "GBK", false); }

std::optional<std::string> utf8_to_gbk_exact(std::string_view s) {
    size_t lost = 0;
    std::string out = convert(s, "GBK", "UTF-8", true, &lost);
    if (lost) return std::nullopt;
    return out;
}

bool is_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // ASCII runs are the common case in settings files.
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        if (decode_utf8(s, i) < 0) return false;
    }
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string to_hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

}  // namespace qv
