#include "qv/fs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace qv {

std::string native_path(std::string_view p) {
    std::string s(p);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string path_join(std::string_view dir, std::string_view name) {
    std::string d = native_path(dir);
    std::string n = native_path(name);
    if (d.empty()) return n;
    if (!n.empty() && n.front() == '/') return n;
    if (d.back() != '/') d.push_back('/');
    return d + n;
}

std::string dir_name(std::string_view path) {
    std::string p = native_path(path);
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return "";
    if (pos == 0) return "/";
    return p.substr(0, pos);
}

std::string base_name(std::string_view path) {
    std::string p = native_path(path);
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

bool file_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dirs(const std::string& path) {
    std::string p = native_path(path);
    if (p.empty()) return false;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    return dir_exists(p);
}

std::string normalize_path(std::string_view path) {
    std::string p = native_path(path);
    if (!is_absolute(p)) {
        char cwd[PATH_MAX];
        p = path_join(::getcwd(cwd, sizeof cwd) ? cwd : "/", p);
    }
    std::vector<std::string_view> parts;
    std::string_view rest(p);
    while (!rest.empty()) {
        size_t sep = rest.find('/');
        std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) out.append("/").append(part);
    return out.empty() ? "/" : out;
}

namespace {

// The path with the links of its longest existing folder resolved.
std::string resolve_existing(const std::string& normalized) {
    std::string head = normalized, tail;
    for (;;) {
        char buf[PATH_MAX];
        if (::realpath(head.c_str(), buf)) return tail.empty() ? std::string(buf) : path_join(buf, tail);
        if (head == "/") return normalized;
        std::string base = base_name(head);
        tail = tail.empty() ? base : base + "/" + tail;
        head = dir_name(head);
    }
}

}  // namespace

bool path_within(const std::string& folder, const std::string& path) {
    std::string f = resolve_existing(normalize_path(folder));
    std::string n = normalize_path(path);
    // The last part itself is not followed: removing a link removes the link, not its target.
    std::string p = path_join(resolve_existing(dir_name(n)), base_name(n));
    if (f != "/") f.push_back('/');
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool write_file_atomic(const std::string& path, std::string_view data, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    std::string dir = dir_name(path);
    std::string tmpl = path_join(dir.empty() ? "." : dir, "." + base_name(path) + ".XXXXXX");
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail("create temporary file");
    struct stat st{};
    mode_t mode = 0644;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    ::fchmod(fd, mode);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            errno = e;
            return fail("write");
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        errno = e;
        return fail("flush");
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        errno = e;
        return fail("rename");
    }
    return true;
}

FileLock::FileLock(const std::string& lock_path, bool exclusive) {
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    int r;
    do {
        r = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace qv
