#include "qv/registry.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "qv/fs.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"

namespace qv {

struct Registry::Batch::Tree {
    struct Node {
        std::string display;
        std::vector<RegValue> values;
    };
    std::map<std::string, Node> keys;  // by lower-case path; parents sort before children
};

namespace {

using Tree = Registry::Batch::Tree;

bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// "\\Software\\\\A\\" -> "Software\\A"; nullopt for a name that holds a line break.
std::optional<std::string> normalize(std::string_view key) {
    if (key.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    std::string out;
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t sep = key.find('\\', pos);
        if (sep == std::string_view::npos) sep = key.size();
        if (sep > pos) {
            if (!out.empty()) out.push_back('\\');
            out.append(key.substr(pos, sep - pos));
        }
        pos = sep + 1;
    }
    return out;
}

void add_key(Tree& t, const std::string& path) {
    size_t pos = 0;
    for (;;) {
        size_t sep = path.find('\\', pos);
        std::string prefix = path.substr(0, sep);
        auto& node = t.keys[to_lower_ascii(prefix)];
        if (node.display.empty()) node.display = prefix;
        if (sep == std::string::npos) break;
        pos = sep + 1;
    }
}

Tree::Node* find_key(Tree& t, std::string_view key) {
    auto norm = normalize(key);
    if (!norm) return nullptr;
    auto it = t.keys.find(to_lower_ascii(*norm));
    return it == t.keys.end() ? nullptr : &it->second;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out + "\"";
}

// Reads a quoted text at s[pos]; pos moves past its closing quote.
std::optional<std::string> unquote(std::string_view s, size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos >= s.size()) return std::nullopt;
            switch (s[pos]) {
                case '\\': out.push_back('\\'); break;
                case '"': out.push_back('"'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                default: return std::nullopt;
            }
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

bool parse(std::string_view text, Tree& t, std::string* error) {
    Tree::Node* current = nullptr;
    size_t line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto bad = [&] { return fail(error, "registry store line " + std::to_string(line_no) + " is malformed"); };
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return bad();
            auto norm = normalize(line.substr(1, line.size() - 2));
            if (!norm) return bad();
            add_key(t, *norm);
            current = &t.keys[to_lower_ascii(*norm)];
            continue;
        }
        if (!current) return bad();
        size_t p = 0;
        auto name = unquote(line, p);
        if (!name || p >= line.size() || line[p] != '=') return bad();
        ++p;
        RegValue v;
        v.name = *name;
        if (line.substr(p, 6) == "dword:") {
            std::string_view hex = line.substr(p + 6);
            if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
                return bad();
            v.type = RegValue::Type::dword;
            v.dword = static_cast<uint32_t>(std::stoul(std::string(hex), nullptr, 16));
        } else {
            auto s = unquote(line, p);
            if (!s || p != line.size()) return bad();
            v.text = *s;
        }
        current->values.push_back(std::move(v));
    }
    return true;
}

std::string serialize(const Tree& t) {
    std::string out = "; per-user registry store\n";
    for (const auto& [lower, node] : t.keys) {
        out += "\n[" + node.display + "]\n";
        for (const RegValue& v : node.values) {
            out += quote(v.name) + "=";
            if (v.type == RegValue::Type::dword) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
                out += buf;
            } else {
                out += quote(v.text);
            }
            out += "\n";
        }
    }
    return out;
}

// The store's content; false (with the reason) when the file exists but cannot be read or parsed.
bool load(const std::string& file, Tree& t, std::string* error) {
    auto text = read_file(file);
    if (!text) {
        if (errno == ENOENT) return true;
        return fail(error, "read " + file + ": " + std::strerror(errno));
    }
    return parse(*text, t, error);
}

Tree read_tree(const std::string& file) {
    Tree t;
    if (!load(file, t, nullptr)) t.keys.clear();
    return t;
}

bool op_create(Tree& t, const std::string& key, std::string* error) {
    auto norm = normalize(key);
    if (!norm) return fail(error, "registry key name with a line break");
    add_key(t, *norm);
    return true;
}

bool op_set(Tree& t, const std::string& key, RegValue v, std::string* error) {
    if (!op_create(t, key, error)) return false;
    Tree::Node* node = find_key(t, key);
    for (RegValue& old : node->values)
        if (iequals(old.name, v.name)) {
            v.name = old.name;
            old = std::move(v);
            return true;
        }
    node->values.push_back(std::move(v));
    return true;
}

}  // namespace

std::string Registry::default_file() { return path_join(path_join(user_config_dir(), "qelvanto"), "registry"); }

Registry::Registry(std::string file) : file_(native_path(file)) {}

bool Registry::key_exists(std::string_view key) const {
    Tree t = read_tree(file_);
    return find_key(t, key) != nullptr;
}

std::optional<RegValue> Registry::get(std::string_view key, std::string_view name) const {
    Tree t = read_tree(file_);
    Tree::Node* node = find_key(t, key);
    if (!node) return std::nullopt;
    for (const RegValue& v : node->values)
        if (iequals(v.name, name)) return v;
    return std::nullopt;
}

std::optional<std::string> Registry::get_string(std::string_view key, std::string_view name) const {
    auto v = get(key, name);
    if (!v || v->type != RegValue::Type::text) return std::nullopt;
    return v->text;
}

std::optional<uint32_t> Registry::get_dword(std::string_view key, std::string_view name) const {
    auto v = get(key, name);
    if (!v || v->type != RegValue::Type::dword) return std::nullopt;
    return v->dword;
}

std::vector<RegValue> Registry::values(std::string_view key) const {
    Tree t = read_tree(file_);
    Tree::Node* node = find_key(t, key);
    return node ? node->values : std::vector<RegValue>{};
}

std::vector<std::string> Registry::subkeys(std::string_view key) const {
    std::vector<std::string> out;
    auto norm = normalize(key);
    if (!norm) return out;
    Tree t = read_tree(file_);
    std::string prefix = to_lower_ascii(*norm);
    if (!prefix.empty()) prefix.push_back('\\');
    for (const auto& [lower, node] : t.keys) {
        if (lower.size() <= prefix.size() || lower.compare(0, prefix.size(), prefix) != 0) continue;
        if (lower.find('\\', prefix.size()) != std::string::npos) continue;
        out.push_back(node.display.substr(prefix.size()));
    }
    return out;
}

bool Registry::create_key(std::string_view key, std::string* error) { return batch().create_key(key).commit(error); }

bool Registry::set_string(std::string_view key, std::string_view name, std::string_view value, std::string* error) {
    return batch().set_string(key, name, value).commit(error);
}

bool Registry::set_dword(std::string_view key, std::string_view name, uint32_t value, std::string* error) {
    return batch().set_dword(key, name, value).commit(error);
}

bool Registry::delete_value(std::string_view key, std::string_view name, std::string* error) {
    return batch().delete_value(key, name).commit(error);
}

bool Registry::delete_key(std::string_view key, std::string* error) { return batch().delete_key(key).commit(error); }

Registry::Batch& Registry::Batch::create_key(std::string_view key) {
    ops_.push_back([k = std::string(key)](Tree& t, std::string* e) { return op_create(t, k, e); });
    return *this;
}

Registry::Batch& Registry::Batch::set_string(std::string_view key, std::string_view name, std::string_view value) {
    RegValue v;
    v.name = name;
    v.text = value;
    ops_.push_back([k = std::string(key), v](Tree& t, std::string* e) { return op_set(t, k, v, e); });
    return *this;
}

Registry::Batch& Registry::Batch::set_dword(std::string_view key, std::string_view name, uint32_t value) {
    RegValue v;
    v.name = name;
    v.type = RegValue::Type::dword;
    v.dword = value;
    ops_.push_back([k = std::string(key), v](Tree& t, std::string* e) { return op_set(t, k, v, e); });
    return *this;
}

Registry::Batch& Registry::Batch::delete_value(std::string_view key, std::string_view name) {
    ops_.push_back([k = std::string(key), n = std::string(name)](Tree& t, std::string* e) {
        if (!normalize(k)) return fail(e, "registry key name with a line break");
        if (Tree::Node* node = find_key(t, k))
            std::erase_if(node->values, [&](const RegValue& v) { return iequals(v.name, n); });
        return true;
    });
    return *this;
}

Registry::Batch& Registry::Batch::delete_key(std::string_view key) {
    ops_.push_back([k = std::string(key)](Tree& t, std::string* e) {
        auto norm = normalize(k);
        if (!norm) return fail(e, "registry key name with a line break");
        if (norm->empty()) return fail(e, "the root key cannot be deleted");
        std::string lower = to_lower_ascii(*norm);
        std::erase_if(t.keys, [&](const auto& kv) {
            const std::string& p = kv.first;
            return p == lower || (p.size() > lower.size() && p.compare(0, lower.size(), lower) == 0 &&
                                  p[lower.size()] == '\\');
        });
        return true;
    });
    return *this;
}

bool Registry::Batch::commit(std::string* error) {
    std::string dir = dir_name(reg_.file_);
    if (!dir.empty() && !make_dirs(dir)) return fail(error, "cannot create " + dir);
    FileLock lock(reg_.file_ + ".lock");
    if (!lock.locked()) return fail(error, "lock " + reg_.file_ + ".lock: " + std::strerror(errno));
    Tree t;
    if (!load(reg_.file_, t, error)) return false;
    for (auto& op : ops_)
        if (!op(t, error)) return false;
    ops_.clear();
    return write_file_atomic(reg_.file_, serialize(t), error);
}

}  // namespace qv
