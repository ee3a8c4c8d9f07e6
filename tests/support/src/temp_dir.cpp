#include "qvtest/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qvtest {

namespace {
fs::path canonical_parent(const std::string& parent) {
    if (parent.empty()) return temp_root();
    std::error_code ec;
    fs::path p = fs::weakly_canonical(parent, ec);
    return ec ? fs::path() : p;
}
}  // namespace

// Read once: a test that later points TMPDIR into its own folder (for the code under test)
// must still be able to remove the folders made before.
const std::string& temp_root() {
    static const std::string root = [] {
        std::error_code ec;
        fs::path r = fs::temp_directory_path(ec);
        if (ec || r.empty()) r = "/tmp";
        return fs::weakly_canonical(r, ec).string();
    }();
    return root;
}

std::string make_temp_dir(const std::string& prefix, const std::string& parent) {
    const fs::path in = canonical_parent(parent);
    if (in.empty()) return std::string();
    std::string tmpl = (in / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

bool remove_tree(const std::string& path, const std::string& parent) {
    if (path.empty()) return false;
    const fs::path in = canonical_parent(parent);
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec || in.empty()) return false;
    // Only a folder directly inside the parent: a wrong path never removes more.
    if (target.parent_path() != in || target == in) return false;
    fs::remove_all(target, ec);
    return !ec;
}

}  // namespace qvtest
