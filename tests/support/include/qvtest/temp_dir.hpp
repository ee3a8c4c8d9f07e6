#pragma once
// Private temporary folders for tests and benchmarks, removed with everything in them.
#include <string>

namespace qvtest {

// Creates a fresh folder "<prefix>-XXXXXX" in the system's temporary folder ($TMPDIR, else
// /tmp); its path, or "" when it cannot be made.
std::string make_temp_dir(const std::string& prefix = "qvtest");

// Removes a folder made by make_temp_dir and everything in it. Paths outside the temporary
// folder, and the temporary folder itself, are left alone; false then, or when removal failed.
bool remove_tree(const std::string& path);

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qvtest") : path_(make_temp_dir(prefix)) {}
    ~TempDir() {
        if (!path_.empty()) remove_tree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // "" when the folder could not be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

private:
    std::string path_;
};

}  // namespace qvtest
