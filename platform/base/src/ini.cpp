#include "qv/ini.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include "qv/fs.hpp"
#include "qv/text.hpp"

namespace qv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Line {
    std::string_view text;  // without its line end
    std::string_view eol;   // "\r\n", "\n" or "" (last line without one)
};

std::vector<Line> split_lines(std::string_view s) {
    std::vector<Line> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back({s.substr(pos), {}});
            break;
        }
        size_t end = nl;
        if (end > pos && s[end - 1] == '\r') --end;
        out.push_back({s.substr(pos, end - pos), s.substr(end, nl + 1 - end)});
        pos = nl + 1;
    }
    return out;
}

// The BOM belongs to no line: it is kept in front of whatever comes first.
std::string_view split_bom(std::string_view& text) {
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
        return kBom;
    }
    return {};
}

std::string_view eol_style(std::string_view text) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return "\r\n";
    return (nl > 0 && text[nl - 1] == '\r') ? std::string_view("\r\n") : std::string_view("\n");
}

bool has_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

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

std::string join(std::string_view bom, const std::vector<Line>& lines) {
    std::string out(bom);
    for (const Line& l : lines) {
        out.append(l.text);
        out.append(l.eol);
    }
    return out;
}

// Read-modify-write of one file under its sidecar lock.
template <class Change>
bool rewrite(const std::string& path, std::string* error, Change change) {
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
    split_bom(text);
    auto lines = split_lines(text);
    auto span = find_section(lines, section);
    if (!span) return std::nullopt;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto k = key_of(lines[i].text);
        if (k && iequals(*k, key)) {
            std::string_view line = lines[i].text;
            return unquote(line.substr(line.find('=') + 1));
        }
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
    std::string_view bom = split_bom(text);
    const std::string_view eol = eol_style(text);
    auto lines = split_lines(text);
    std::string fresh;  // storage for the one changed or added line
    auto span = find_section(lines, section);
    if (!span) {
        if (!value) return std::string(bom) + std::string(text);
        std::string out(bom);
        out.append(text);
        if (!out.empty() && out.back() != '\n') out.append(eol);
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(*value).append(eol);
        return out;
    }
    size_t last_key = span->header;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto k = key_of(lines[i].text);
        if (!k) continue;
        if (iequals(*k, key)) {
            if (!value) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                fresh = std::string(*k) + "=" + std::string(*value);
                lines[i].text = fresh;
            }
            return join(bom, lines);
        }
        last_key = i;
    }
    if (!value) return join(bom, lines);
    fresh = std::string(key) + "=" + std::string(*value);
    if (lines[last_key].eol.empty()) lines[last_key].eol = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_key + 1), Line{fresh, eol});
    return join(bom, lines);
}

std::string ini_without_section(std::string_view text, std::string_view section) {
    std::string_view bom = split_bom(text);
    auto lines = split_lines(text);
    auto span = find_section(lines, section);
    if (!span) return std::string(bom) + std::string(text);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(span->header),
                lines.begin() + static_cast<std::ptrdiff_t>(span->end));
    return join(bom, lines);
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
    return rewrite(path, error, [&](std::string_view old) { return ini_with_value(old, section, key, value); });
}

bool ini_set_int(const std::string& path, std::string_view section, std::string_view key, int value,
                 std::string* error) {
    return ini_set_string(path, section, key, std::to_string(value), error);
}

bool ini_delete_key(const std::string& path, std::string_view section, std::string_view key,
                    std::string* error) {
    return rewrite(path, error,
                   [&](std::string_view old) { return ini_with_value(old, section, key, std::nullopt); });
}

bool ini_delete_section(const std::string& path, std::string_view section, std::string* error) {
    return rewrite(path, error, [&](std::string_view old) { return ini_without_section(old, section); });
}

// ---- KEY:VALUE block ---------------------------------------------------------------------

namespace {

bool is_kv_line(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == '[') return false;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return false;
    size_t eq = t.find('=');
    return eq == std::string_view::npos || eq > colon;
}

}  // namespace

KvLines kv_parse(std::string_view text) {
    split_bom(text);
    KvLines out;
    for (const Line& l : split_lines(text)) {
        size_t colon = l.text.find(':');
        if (colon == std::string_view::npos) continue;
        out.emplace_back(std::string(trim(l.text.substr(0, colon))), std::string(trim(l.text.substr(colon + 1))));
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
    std::string_view bom = split_bom(text);
    auto lines = split_lines(text);
    size_t skip = 0;
    while (skip < lines.size() && is_kv_line(lines[skip].text)) ++skip;
    std::string out(bom);
    for (const auto& [k, v] : block) out.append(k).append(":").append(v).append("\r\n");
    for (size_t i = skip; i < lines.size(); ++i) out.append(lines[i].text).append(lines[i].eol);
    return out;
}

bool kv_write_block(const std::string& path, const KvLines& lines, std::string* error) {
    for (const auto& [k, v] : lines) {
        if (has_break(k) || has_break(v)) return refuse(error, "line break in a KEY:VALUE line");
        if (k.find_first_of(":=") != std::string::npos || trim(k).empty() || trim(k).front() == '[')
            return refuse(error, "bad KEY:VALUE key");
    }
    return rewrite(path, error, [&](std::string_view old) { return kv_with_block(old, lines); });
}

}  // namespace qv
