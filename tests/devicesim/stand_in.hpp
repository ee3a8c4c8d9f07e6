#pragma once
// A stand-in library loaded from a private copy, so that each test gets a fresh instance that
// reads QV_DEVICE_SIM anew, and a device folder of the test's own.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qvtest/files.hpp"
#include "qvtest/temp_dir.hpp"

namespace devsimtest {

using qvtest::TempDir;

using qvtest::read_bytes;
using qvtest::write_bytes;

// The lines of a calls.log without their time stamps.
inline std::vector<std::string> calls(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        size_t sp = l.find(' ');
        out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
    }
    return out;
}

// Loads <name>.so from a copy in the folder, with QV_DEVICE_SIM set to `sim` ("" unsets it).
class StandIn {
public:
    StandIn(const TempDir& tmp, const std::string& name, const std::string& sim) {
        const std::string copy = tmp / (name + ".so");
        std::filesystem::copy_file(std::string(QV_OUT_DIR) + "/" + name + ".so", copy,
                                   std::filesystem::copy_options::overwrite_existing);
        if (sim.empty())
            ::unsetenv("QV_DEVICE_SIM");
        else
            ::setenv("QV_DEVICE_SIM", sim.c_str(), 1);
        handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~StandIn() {
        if (handle_) ::dlclose(handle_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    template <class F>
    F* fn(const char* name) const {
        return reinterpret_cast<F*>(::dlsym(handle_, name));
    }

private:
    void* handle_ = nullptr;
};

}  // namespace devsimtest
