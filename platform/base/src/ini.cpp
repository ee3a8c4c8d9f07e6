#include "qv/ini.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include "qv/fs.hpp"
#include "qv/text.hpp"

namespace qv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

enum class IniEncoding { utf8, gbk };

// Valid UTF-8 is UTF-8; anything else was saved in the Windows-era encoding.
IniEncoding ini_encoding(std::string_view raw) {
    if (raw.substr(0, kBom.size()) == kBom) raw.remove_prefix(kBom.size());
    return is_utf8(raw) ? IniEncoding::utf8 : IniEncoding::gbk;
}

bool has_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A line as the file holds it and as the rules read it. Lines that a change does not touch
// are written back from `raw`, so they stay byte for byte whatever their encoding.
struct Line {
    std::string_view raw;  // without its line end, in the file's encoding
    std::string text;      // the same line as UTF-8
    std::string_view eol;  // "\r\n", "\n" or "" (last line without one)
    bool fresh = false;    // made by this change: written from `text`
};

Line fresh_line(std::string text, std::string_view eol) {
    Line l;
    l.text = std::move(text);
    l.eol = eol;
    l.fresh = true;
    return l;
}

// A settings file's text split into lines, each decoded from the file's encoding. CR and LF
// are never part of a GBK double byte, so lines split on the bytes; '[', ']' and '\\' can be
// GBK trail bytes, so every rule runs on the decoded text.
struct Doc {
    std::string_view bom;  // belongs to no line: kept in front of whatever comes first
    IniEncoding encoding = IniEncoding::utf8;
    std::string_view eol;  // the file's own line-end style, for new lines (CR LF for a new file)
    std::vector<Line> lines;

    explicit Doc(std::string_view s) {
        if (s.substr(0, kBom.size()) == kBom) {
            bom = s.substr(0, kBom.size());
            s.remove_prefix(kBom.size());
        }
        encoding = ini_encoding(s);
        size_t first = s.find('\n');
        eol = (first != std::string_view::npos && !(first > 0 && s[first - 1] == '\r')) ? std::string_view("\n")
                                                                                         : std::string_view("\r\n");
        size_t pos = 0;
        while (pos < s.size()) {
            size_t nl = s.find('\n', pos);
            Line l;
            if (nl == std::string_view::npos) {
                l.raw = s.substr(pos);
                pos = s.size();
            } else {
                size_t end = nl;
                if (end > pos && s[end - 1] == '\r') --end;
                l.raw = s.substr(pos, end - pos);
                l.eol = s.substr(end, nl + 1 - end);
                pos = nl + 1;
            }
            l.text = encoding == IniEncoding::utf8 ? std::string(l.raw) : gbk_to_utf8(l.raw);
            lines.push_back(std::move(l));
        }
    }

    // Unchanged lines as they were; new ones in the file's encoding. Should the result of a
    // GBK file no longer hold a byte that is invalid UTF-8 while it still holds other
    // non-ASCII text, a reader would take the whole file for UTF-8 and misread those lines:
    // then the whole file is written as UTF-8 instead, so that every line reads as before.
    std::string render() const {
        std::string out(bom);
        for (const Line& l : lines) {
            if (!l.fresh) out.append(l.raw);
            else if (encoding == IniEncoding::utf8) out.append(l.text);
            else out.append(utf8_to_gbk(l.text));
            out.append(l.eol);
        }
        if (encoding == IniEncoding::gbk) {
            std::string_view body = std::string_view(out).substr(bom.size());
            bool ascii = true;
            for (char c : body)
                if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
            if (!ascii && is_utf8(body)) {
                out.assign(bom);
                for (const Line& l : lines) out.append(l.text).append(l.eol);
            }
        }
        return out;
    }
};

// "[name]" -> name; nullopt for a line that is not a section header.
std::optional<std::string_view> section_of(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    size_t close = t.find(']');
    if (close != std::string_view::npos) t = t.substr(0, close);
    return trim(t);
}

// key=value -> trimmed key; nullopt when the line has no '='.
std::optional<std::string_view> key_of(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(line.substr(0, eq));
}

std::string unquote(std::string_view v) {
    v = trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Where a section's lines are: [header, end) in the line list.
struct SectionSpan {
    size_t header;
    size_t end;
};

std::optional<SectionSpan> find_section(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = section_of(lines[i].text);
        if (!name || !iequals(*name, section)) continue;
        size_t j = i + 1;
        while (j < lines.size() && !section_of(lines[j].text)) ++j;
        return SectionSpan{i, j};
    }
    return std::nullopt;
}


// Read-modify-write of one file under its sidecar lock. Every text the change writes must
// be UTF-8 and, in a GBK file, have a GBK form: a value the file cannot hold is refused and
// the file left as it was, never written with '?' in its place.
template <class Change>
bool rewrite(const std::string& path, std::string* error, const std::vector<std::string_view>& written,
             Change change) {
    FileLock lock(path + ".lock");
    if (!lock.locked()) {
        if (error) *error = "lock " + path + ".lock: " + std::strerror(errno);
        return false;
    }
    std::string old;
    if (auto content = read_file(path)) {
        old = std::move(*content);
    } else if (errno != ENOENT) {
        if (error) *error = "read " + path + ": " + std::strerror(errno);
        return false;
    }
    const IniEncoding encoding = ini_encoding(old);
    for (std::string_view t : written) {
        if (!is_utf8(t)) {
            if (error) *error = "text to write is not UTF-8";
            return false;
        }
        if (encoding == IniEncoding::gbk && !utf8_to_gbk_exact(t)) {
            if (error) *error = path + " is in GBK, which cannot hold \"" + std::string(t) + "\"";
            return false;
        }
    }
    std::string updated = change(std::string_view(old));
    if (updated == old && file_exists(path)) return true;
    return write_file_atomic(path, updated, error);
}

bool refuse(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

std::optional<std::string> ini_find(std::string_view text, std::string_view section, std::string_view key) {
    Doc doc(text);
    auto span = find_section(doc.lines, section);
    if (!span) return std::nullopt;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        const std::string& line = doc.lines[i].text;
        auto k = key_of(line);
        if (k && iequals(*k, key)) return unquote(std::string_view(line).substr(line.find('=') + 1));
    }
    return std::nullopt;
}

int ini_parse_int(std::string_view value) {
    value = trim(value);
    if (value.empty()) return 0;
    bool negative = false;
    size_t i = 0;
    if (value[0] == '-' || value[0] == '+') {
        negative = value[0] == '-';
        ++i;
    }
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    return static_cast<int>(n);
}

std::string ini_with_value(std::string_view text, std::string_view section, std::string_view key,
                           std::optional<std::string_view> value) {
    Doc doc(text);
    auto& lines = doc.lines;
    auto span = find_section(lines, section);
    if (!span) {
        if (!value) return std::string(text);
        if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = doc.eol;
        lines.push_back(fresh_line("[" + std::string(section) + "]", doc.eol));
        lines.push_back(fresh_line(std::string(key) + "=" + std::string(*value), doc.eol));
        return doc.render();
    }
    size_t last_key = span->header;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto k = key_of(lines[i].text);
        if (!k) continue;
        if (iequals(*k, key)) {
            if (!value) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                std::string changed = std::string(*k) + "=" + std::string(*value);
                lines[i] = fresh_line(std::move(changed), lines[i].eol);
            }
            return doc.render();
        }
        last_key = i;
    }
    if (!value) return std::string(text);
    if (lines[last_key].eol.empty()) lines[last_key].eol = doc.eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_key + 1),
                 fresh_line(std::string(key) + "=" + std::string(*value), doc.eol));
    return doc.render();
}

std::string ini_without_section(std::string_view text, std::string_view section) {
    Doc doc(text);
    auto span = find_section(doc.lines, section);
    if (!span) return std::string(text);
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(span->end));
    return doc.render();
}

std::string ini_get_string(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view def) {
    auto text = read_file(path);
    if (!text) return std::string(def);
    auto v = ini_find(*text, section, key);
    return v ? *v : std::string(def);
}

int ini_get_int(const std::string& path, std::string_view section, std::string_view key, int def) {
    auto text = read_file(path);
    if (!text) return def;
    auto v = ini_find(*text, section, key);
    return v ? ini_parse_int(*v) : def;
}

bool ini_set_string(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value, std::string* error) {
    if (has_break(section) || has_break(key) || has_break(value))
        return refuse(error, "line break in a profile section, key or value");
    if (trim(key).empty() || trim(section).empty()) return refuse(error, "empty profile section or key");
    // Such names would not read back as themselves.
    if (key.find('=') != std::string_view::npos || trim(key).front() == '[' ||
        section.find(']') != std::string_view::npos)
        return refuse(error, "profile key with '=' or section with ']'");
    return rewrite(path, error, {section, key, value},
                   [&](std::string_view old) { return ini_with_value(old, section, key, value); });
}

bool ini_set_int(const std::string& path, std::string_view section, std::string_view key, int value,
                 std::string* error) {
    return ini_set_string(path, section, key, std::to_string(value), error);
}

bool ini_delete_key(const std::string& path, std::string_view section, std::string_view key,
                    std::string* error) {
    return rewrite(path, error, {},
                   [&](std::string_view old) { return ini_with_value(old, section, key, std::nullopt); });
}

bool ini_delete_section(const std::string& path, std::string_view section, std::string* error) {
    return rewrite(path, error, {}, [&](std::string_view old) { return ini_without_section(old, section); });
}

// ---- KEY:VALUE block ---------------------------------------------------------------------

namespace {

bool is_comment(std::string_view line) {
    std::string_view t = trim(line);
    return !t.empty() && (t.front() == ';' || t.front() == '#');
}

bool is_kv_line(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == '[' || is_comment(t)) return false;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return false;
    size_t eq = t.find('=');
    return eq == std::string_view::npos || eq > colon;
}

// Spaces only (not tabs), as the POS library trims its keys and values.
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

KvLines kv_parse(std::string_view text) {
    Doc doc(text);
    KvLines out;
    for (const Line& l : doc.lines) {
        if (is_comment(l.text)) continue;
        size_t colon = l.text.find(':');
        if (colon == std::string::npos) continue;
        std::string_view line = l.text;
        out.emplace_back(std::string(trim_spaces(line.substr(0, colon))),
                         std::string(trim_spaces(line.substr(colon + 1))));
    }
    return out;
}

std::optional<KvLines> kv_read(const std::string& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    return kv_parse(*text);
}

std::optional<std::string> kv_find(const KvLines& lines, std::string_view key, bool ignore_case) {
    std::optional<std::string> found;
    for (const auto& [k, v] : lines)
        if (ignore_case ? iequals(k, key) : k == key) found = v;
    return found;
}

std::string kv_with_block(std::string_view text, const KvLines& block) {
    Doc doc(text);
    auto& lines = doc.lines;
    // The block's region: the run of KEY:VALUE, blank and comment lines at the top. Its
    // KEY:VALUE lines give way to the new block, which takes the place of the first of them
    // (or closes the region when it has none); blank and comment lines stay where they are.
    size_t region = 0;
    std::optional<size_t> first;
    while (region < lines.size()) {
        std::string_view t = lines[region].text;
        if (is_kv_line(t)) {
            if (!first) first = region;
        } else if (!trim(t).empty() && !is_comment(t)) {
            break;
        }
        ++region;
    }
    std::vector<Line> out;
    out.reserve(lines.size() + block.size());
    auto put_block = [&] {
        for (const auto& [k, v] : block) out.push_back(fresh_line(k + ":" + v, "\r\n"));
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == region && !first) put_block();
        if (i < region && is_kv_line(lines[i].text)) {
            if (i == *first) put_block();
            continue;
        }
        out.push_back(std::move(lines[i]));
    }
    if (region == lines.size() && !first) {
        // A last line without a line end gets one before the block.
        if (!out.empty() && out.back().eol.empty()) out.back().eol = doc.eol;
        put_block();
    }
    lines = std::move(out);
    return doc.render();
}

bool kv_write_block(const std::string& path, const KvLines& lines, std::string* error) {
    std::vector<std::string_view> written;
    for (const auto& [k, v] : lines) {
        if (has_break(k) || has_break(v)) return refuse(error, "line break in a KEY:VALUE line");
        if (k.find_first_of(":=") != std::string::npos || trim(k).empty() || trim(k).front() == '[' ||
            is_comment(k))
            return refuse(error, "bad KEY:VALUE key");
        written.push_back(k);
        written.push_back(v);
    }
    return rewrite(path, error, written, [&](std::string_view old) { return kv_with_block(old, lines); });
}

}  // namespace qv
