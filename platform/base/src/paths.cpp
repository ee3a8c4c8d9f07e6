#include "qv/paths.hpp"

#include <cstdlib>
#include <dlfcn.h>
#include <climits>
#include <pwd.h>
#include <unistd.h>

#include "qv/fs.hpp"

namespace qv {

std::string module_dir_of(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return exe_dir();
    char buf[PATH_MAX];
    if (!realpath(info.dli_fname, buf)) return dir_name(info.dli_fname);
    return dir_name(buf);
}

namespace {
void anchor() {}
}  // namespace

std::string this_module_dir() { return module_dir_of(reinterpret_cast<const void*>(&anchor)); }

std::string exe_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

std::string exe_dir() { return dir_name(exe_path()); }

std::string user_config_dir() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x == '/') return x;
    const char* h = std::getenv("HOME");
    if (h && *h) return path_join(h, ".config");
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return path_join(pw->pw_dir, ".config");
    return "/tmp";
}

std::string system_dir() {
    const char* s = std::getenv("QV_SYSTEM_DIR");
    if (s && *s) return native_path(s);
    return "/etc";
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t == '/') ? t : "/tmp";
}

}  // namespace qv
