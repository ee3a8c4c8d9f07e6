#include "qv/dynlib.hpp"

#include <dlfcn.h>

#include <utility>

#include "qv/fs.hpp"

namespace qv {

DynLib::~DynLib() { close(); }

DynLib::DynLib(DynLib&& other) noexcept { *this = std::move(other); }

DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        status_ = std::exchange(other.status_, Status::library_missing);
        error_ = std::move(other.error_);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool DynLib::open(const std::string& path, bool keep_loaded) {
    close();
    path_ = native_path(path);
    if (!is_absolute(path_)) {
        status_ = Status::library_missing;
        error_ = path_ + ": not an absolute path";
        return false;
    }
    dlerror();
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | (keep_loaded ? RTLD_NODELETE : 0));
    if (!handle_) {
        const char* e = dlerror();
        status_ = Status::library_missing;
        error_ = e ? e : path_ + ": cannot be loaded";
        return false;
    }
    status_ = Status::ok;
    error_.clear();
    return true;
}

bool DynLib::hold_module_of(const void* address) {
    close();
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) {
        error_ = "the address lies in no loaded library";
        return false;
    }
    path_ = info.dli_fname;
    dlerror();
    // Only a library that is loaded already: never a second copy of it.
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : path_ + ": not loaded";
        return false;
    }
    status_ = Status::ok;
    error_.clear();
    return true;
}

void DynLib::forget() {
    handle_ = nullptr;
    status_ = Status::library_missing;
}

void DynLib::close() {
    if (handle_) ::dlclose(handle_);  // RTLD_NODELETE keeps it mapped when asked
    handle_ = nullptr;
    status_ = Status::library_missing;
}

void* DynLib::symbol(const char* name) {
    if (!handle_) {
        status_ = Status::library_missing;
        if (error_.empty()) error_ = "no library loaded";
        return nullptr;
    }
    dlerror();
    void* p = ::dlsym(handle_, name);
    if (!p) {
        const char* e = dlerror();
        status_ = Status::entry_missing;
        error_ = e ? e : std::string(name) + ": entry point is null";
        return nullptr;
    }
    status_ = Status::ok;
    error_.clear();
    return p;
}

}  // namespace qv
