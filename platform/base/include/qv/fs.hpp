#pragma once
// Files and paths. Paths that the system writes with backslashes are accepted with either
// separator and become Linux paths here.
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// "a\\b/c" -> "a/b/c"; nothing else changes.
std::string native_path(std::string_view p);
std::string path_join(std::string_view dir, std::string_view name);
std::string dir_name(std::string_view path);   // "" when there is no folder part
std::string base_name(std::string_view path);
bool is_absolute(std::string_view path);
bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
// Creates every missing folder of the path (mkdir -p); true when it exists afterwards.
bool make_dirs(const std::string& path);

// An absolute path with ".", ".." and repeated separators resolved by text alone (a relative
// path is taken from the current folder): "/a/./b/../c" -> "/a/c".
std::string normalize_path(std::string_view path);
// True when `path` names something strictly inside `folder`, after resolving "..", and the
// links of the folders that exist. Guards deleting or opening a file whose path came from
// stored data.
bool path_within(const std::string& folder, const std::string& path);

std::optional<std::string> read_file(const std::string& path);
// Writes through a temporary file in the same folder and renames it over the target,
// so readers never see half a file. Keeps an existing file's permission bits.
bool write_file_atomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// An advisory lock (flock) on a sidecar file, held for the object's life. Every writer of
// a shared file takes the same sidecar, because a lock on the file itself is lost at rename.
class FileLock {
public:
    explicit FileLock(const std::string& lock_path, bool exclusive = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace qv
