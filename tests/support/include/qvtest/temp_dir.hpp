#pragma once
// Private temporary folders for tests and benchmarks, removed with everything in them.
#include <string>

namespace qvtest {

// The system's temporary folder ($TMPDIR, else /tmp) as it was at the first call, made
// canonical: a test that later points TMPDIR into a folder of its own does not move it.
const std::string& temp_root();

// Creates a fresh folder "<prefix>-XXXXXX" in `parent`, by default the temporary folder; its
// path, or "" when it cannot be made.
std::string make_temp_dir(const std::string& prefix = "qvtest", const std::string& parent = "");

// Removes a folder made by make_temp_dir (with the same parent) and everything in it. Paths
// outside the parent, and the parent itself, are left alone; false then, or when removal failed.
bool remove_tree(const std::string& path, const std::string& parent = "");

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qvtest", const std::string& parent = "")
        : parent_(parent), path_(make_temp_dir(prefix, parent)) {}
    ~TempDir() {
        if (!path_.empty()) remove_tree(path_, parent_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // "" when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

private:
    std::string parent_;
    std::string path_;
};

}  // namespace qvtest
