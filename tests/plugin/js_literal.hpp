#pragma once
// A strict reader of the result texts the page evaluates: "{ " key ':' value (',' key ':'
// value)* " }", keys bare identifiers, values single-quoted script strings (escapes \\ \' \"
// \r \n \t \0 \xHH \uHHHH) or the bare words true/false. It reads what a script engine would
// make of the text, and refuses anything a script engine would refuse or read differently
// (an unescaped quote, a raw line break, a cut escape, trailing bytes).
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plugintest {

using JsObject = std::vector<std::pair<std::string, std::string>>;  // bare words as "true"/"false"

inline void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline std::optional<JsObject> parse_js_object(const std::string& s) {
    size_t i = 0;
    auto hex = [&](size_t n) -> std::optional<uint32_t> {
        if (i + n > s.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = s[i++];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return v;
    };
    if (s.compare(0, 2, "{ ") != 0) return std::nullopt;
    i = 2;
    JsObject obj;
    for (;;) {
        std::string key;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) key += s[i++];
        if (key.empty() || i >= s.size() || s[i++] != ':') return std::nullopt;
        std::string value;
        if (s.compare(i, 4, "true") == 0 || s.compare(i, 5, "false") == 0) {
            value = s[i] == 't' ? "true" : "false";
            i += value.size();
        } else {
            if (i >= s.size() || s[i++] != '\'') return std::nullopt;
            for (;;) {
                if (i >= s.size()) return std::nullopt;
                unsigned char c = static_cast<unsigned char>(s[i++]);
                if (c == '\'') break;
                if (c == '\r' || c == '\n') return std::nullopt;
                // U+2028/U+2029 end a line in older engines: refused raw.
                if (c == 0xE2 && i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0x80 &&
                    (static_cast<unsigned char>(s[i + 1]) == 0xA8 || static_cast<unsigned char>(s[i + 1]) == 0xA9))
                    return std::nullopt;
                if (c != '\\') {
                    value += static_cast<char>(c);
                    continue;
                }
                if (i >= s.size()) return std::nullopt;
                char e = s[i++];
                switch (e) {
                case '\\': value += '\\'; break;
                case '\'': value += '\''; break;
                case '"': value += '"'; break;
                case 'r': value += '\r'; break;
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case '0': value += '\0'; break;
                case 'x': {
                    auto v = hex(2);
                    if (!v) return std::nullopt;
                    append_utf8(value, *v);
                    break;
                }
                case 'u': {
                    auto v = hex(4);
                    if (!v) return std::nullopt;
                    append_utf8(value, *v);
                    break;
                }
                default: return std::nullopt;  // not one the writer uses
                }
            }
        }
        obj.emplace_back(std::move(key), std::move(value));
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (s.compare(i, std::string::npos, " }") != 0) return std::nullopt;
        return obj;
    }
}

inline std::string js_value(const JsObject& o, const std::string& key) {
    for (const auto& [k, v] : o)
        if (k == key) return v;
    return "<absent>";
}

inline std::vector<std::string> js_keys(const JsObject& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.push_back(kv.first);
    return keys;
}

}  // namespace plugintest
