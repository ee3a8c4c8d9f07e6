// regsvr: registers or unregisters an in-process server library in the class registry.
//   regsvr [-u] /path/of/Server.so
// Loads the library by its path and calls its DllRegisterServer (or DllUnregisterServer).
// The class registry is the runtime's ($QV_COM_REGISTRY, else the user's).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "qv/fs.hpp"

int main(int argc, char** argv) {
    bool unregister = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-u") || !std::strcmp(argv[i], "/u")) unregister = true;
        else path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: regsvr [-u] /path/of/Server.so\n");
        return 2;
    }
    char* real = ::realpath(qv::native_path(path).c_str(), nullptr);
    if (!real) {
        std::fprintf(stderr, "regsvr: %s: no such file\n", path);
        return 1;
    }
    std::string full = real;
    std::free(real);
    void* lib = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", full.c_str(), ::dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using Fn = int32_t (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(lib, entry));
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", full.c_str(), entry);
        return 1;
    }
    int32_t hr = fn();
    if (hr < 0) {
        std::fprintf(stderr, "regsvr: %s failed for %s: 0x%08X\n", entry, full.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("regsvr: %s succeeded for %s\n", entry, full.c_str());
    return 0;
}
