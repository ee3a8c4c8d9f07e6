#include "plugin/script_text.hpp"

namespace qelvanto {

namespace {

void hex_escape(std::string& out, unsigned c) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[(c >> 4) & 0xF];
    out += digits[c & 0xF];
}

}  // namespace

std::string escape_script_string(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            hex_escape(out, c);
            continue;
        }
        // U+0080..U+009F: C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < s.size()) {
            const unsigned char n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) {
                hex_escape(out, n);
                ++i;
                continue;
            }
        }
        // U+2028 / U+2029 (E2 80 A8 / E2 80 A9) end a line inside a script literal.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            const unsigned char n = static_cast<unsigned char>(s[i + 2]);
            if (n == 0xA8 || n == 0xA9) {
                out += n == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace qelvanto
