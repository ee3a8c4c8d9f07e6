#include "qvtest/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qvtest {

namespace {
fs::path temp_root() {
    std::error_code ec;
    fs::path root = fs::temp_directory_path(ec);
    if (ec || root.empty()) root = "/tmp";
    return fs::weakly_canonical(root, ec);
}
}  // namespace

std::string make_temp_dir(const std::string& prefix) {
    std::string tmpl = (temp_root() / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

bool remove_tree(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Only a folder directly inside the temporary folder: a wrong path never removes more.
    if (target.parent_path() != temp_root() || target == temp_root()) return false;
    fs::remove_all(target, ec);
    return !ec;
}

}  // namespace qvtest
