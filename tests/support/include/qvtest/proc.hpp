#pragma once
// Reading /proc for the processes a test started or left behind. A process may end while it
// is read: it then counts as gone.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qvtest {

// The whole of a small /proc file, "" when it cannot be read.
inline std::string read_proc(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// How many live processes (zombies apart) pass the test, given their /proc folder.
inline int count_processes(const std::function<bool(const std::string& proc_dir)>& test) {
    int n = 0;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const std::string dir = std::string("/proc/") + e->d_name;
            const std::string stat = read_proc(dir + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
            if (test(dir)) ++n;
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace qvtest
