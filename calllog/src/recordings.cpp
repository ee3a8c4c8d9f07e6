#include "recordings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv/fs.hpp"
#include "qv/text.hpp"

namespace dialwise {

void remove_recording(const std::string& folder, const std::string& record_path, const Log& log) {
    if (record_path.empty()) return;
    const std::string path = qv::native_path(record_path);
    if (folder.empty() || !qv::path_within(folder, path)) {
        if (log) log("recording left in place, it is outside the recordings folder " + folder + ": " + path);
        return;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && log)
        log("recording not deleted: " + path + ": " + std::strerror(errno));
}

bool playable_recording(const std::string& folder, const std::string& record_path) {
    if (record_path.empty() || folder.empty()) return false;
    const std::string path = qv::native_path(record_path);
    const std::string name = qv::base_name(path);
    if (name.size() <= 4 || !qv::iequals(std::string_view(name).substr(name.size() - 4), ".wav")) return false;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return qv::path_within(folder, path);
}

}  // namespace dialwise
