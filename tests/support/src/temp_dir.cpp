#include "qvtest/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qvtest {

namespace {
// Read once: a test that later points TMPDIR into its own folder (for the code under test)
// must still be able to remove the folders made before.
const fs::path& temp_root() {
    static const fs::path root = [] {
        std::error_code ec;
        fs::path r = fs::temp_directory_path(ec);
        if (ec || r.empty()) r = "/tmp";
        return fs::weakly_canonical(r, ec);
    }();
    return root;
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
