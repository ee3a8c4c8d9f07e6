// The class registry file: read with a cache that follows the file, written under the
// sidecar lock through an atomic replace that keeps every line it does not change.
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "qv/com/registry.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"

namespace qv::com {

namespace {

// Blanks separate the fields of a line, so one inside a ProgID or model would shift the fields
// after it.
bool has_blank(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// "{CLSID} ProgID Model /path with possible blanks"
bool parse_line(std::string_view line, ClassRecord& r) {
    line = trim(line);
    if (line.empty() || line[0] == '#') return false;
    std::string_view f[3];
    // Cuts three fields off the front; whatever remains is the path, which is why a path may hold
    // blanks. A line that ends before the third field is closed by a blank has no path and is
    // refused.
    for (auto& field : f) {
        size_t end = line.find_first_of(" \t");
        if (end == std::string_view::npos) return false;
        field = line.substr(0, end);
        line = trim(line.substr(end));
    }
    // r.clsid may already be set when the path check fails, so r counts only after a true result.
    if (!parse_guid(f[0], r.clsid) || line.empty() || !is_absolute(line)) return false;
    // "-" stands for a missing ProgID, because an empty field would vanish between the blanks and
    // the model would be read in its place.
    r.progid = f[1] == "-" ? "" : std::string(f[1]);
    r.threading_model = f[2];
    r.path = line;
    return true;
}

std::string format_line(const ClassRecord& r) {
    return format_guid(r.clsid) + " " + (r.progid.empty() ? "-" : r.progid) + " " + r.threading_model + " " +
           r.path + "\n";
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Keyed by the file's text: the file is small, and a text compare cannot be fooled by a
// rewrite within one timestamp tick.
struct Cache {
    // Guards the three fields below, which change together.
    std::mutex mu;
    std::string path, text;
    std::vector<ClassRecord> records;
};
Cache& cache() {
    static Cache c;
    return c;
}

// Returns a copy, so callers may move records out of it without harming the cache. The file is
// read on each call; the cache saves the parsing only. An absent file counts as empty text and
// gives no records.
std::vector<ClassRecord> current() {
    Cache& c = cache();
    std::string path = registry_path();
    std::string text = read_file(path).value_or("");
    std::lock_guard lock(c.mu);
    // The path is compared too, because registry_path() reads the environment anew on each call.
    if (c.path != path || c.text != text) {
        std::vector<ClassRecord> recs;
        // Parsed into a local list first: if this throws, the cached path, text and records still
        // match each other.
        for (const std::string& l : split_lines(text))
            if (ClassRecord r; parse_line(l, r)) recs.push_back(std::move(r));
        c.path = std::move(path);
        c.text = std::move(text);
        c.records = std::move(recs);
    }
    return c.records;
}

// Rewrites the file: lines for which `drop` holds go, `add` is appended.
template <class Drop>
HRESULT rewrite(Drop drop, const std::vector<ClassRecord>& add) {
    std::string path = registry_path();
    std::string dir = dir_name(path);
    // The directory has to exist before the lock file can be created in it.
    if (!dir.empty() && !make_dirs(dir)) return REGDB_E_WRITEREGDB;
    // Taken before the read and held through the write, so that two servers registering at once do
    // not lose each other's lines.
    FileLock lock(path + ".lock");
    if (!lock.locked()) return REGDB_E_WRITEREGDB;
    std::string out;
    if (auto text = read_file(path))
        for (const std::string& l : split_lines(*text)) {
            ClassRecord r;
            // drop is asked only about lines that parse, so remarks, empty lines and unreadable
            // lines stay as they are.
            if (parse_line(l, r) && drop(r)) continue;
            out += l;
            out += '\n';
        }
    for (const ClassRecord& r : add) out += format_line(r);
    return write_file_atomic(path, out) ? S_OK : REGDB_E_WRITEREGDB;
}

}  // namespace

std::string registry_path() {
    const char* env = std::getenv("QV_COM_REGISTRY");
    // An empty variable counts as unset.
    if (env && *env) return native_path(env);
    return path_join(path_join(user_config_dir(), "qelvanto"), "com-classes");
}

bool registry_find(REFCLSID clsid, ClassRecord& out) try {
    for (ClassRecord& r : current())
        if (r.clsid == clsid) {
            out = std::move(r);
            return true;
        }
    return false;
} catch (...) {
    return false;
}

bool registry_find_progid(std::string_view progid, ClassRecord& out) try {
    // Records without a ProgID hold empty text here, so an empty search would match the first of
    // them.
    if (progid.empty()) return false;
    for (ClassRecord& r : current())
        if (iequals(r.progid, progid)) {
            out = std::move(r);
            return true;
        }
    return false;
} catch (...) {
    return false;
}

std::vector<ClassRecord> registry_list() { return current(); }

HRESULT registry_add(std::span<const ClassRecord> classes) {
    try {
        std::vector<ClassRecord> add;
        for (ClassRecord r : classes) {
            // Filled in before the checks, since an empty model would leave a gap in the line and
            // shift the path into its field.
            if (r.threading_model.empty()) r.threading_model = "Apartment";
            // One bad record refuses the whole call before the file is touched. A ProgID of "-"
            // would read back as none, and a line break in the path would split the record.
            if (!is_absolute(r.path) || has_blank(r.progid) || has_blank(r.threading_model) || r.progid == "-" ||
                r.path.find_first_of("\r\n") != std::string::npos)
                return E_INVALIDARG;
            add.push_back(std::move(r));
        }
        return rewrite(
            [&](const ClassRecord& old) {
                // An old record goes if it shares the class id or the ProgID with a new one, so a
                // ProgID taken over by another class does not keep leading to the old class. New
                // records without a ProgID replace by class id alone.
                for (const ClassRecord& n : add)
                    if (old.clsid == n.clsid || (!n.progid.empty() && iequals(old.progid, n.progid))) return true;
                return false;
            },
            add);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Ids that are not registered are no error: the file is rewritten without a change to its records
// and the result is S_OK.
HRESULT registry_remove(std::span<const CLSID> classes) {
    try {
        return rewrite(
            [&](const ClassRecord& old) {
                for (const CLSID& c : classes)
                    if (old.clsid == c) return true;
                return false;
            },
            {});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace qv::com
