#pragma once
// Libraries loaded at run time by absolute path, with entry points looked up by name. A
// failed load and a missing entry point are told apart, because callers report them
// differently; the loader's own text is kept for the log.
#include <string>

namespace qv {

class DynLib {
public:
    enum class Status { ok, library_missing, entry_missing };

    DynLib() = default;
    ~DynLib();
    DynLib(DynLib&& other) noexcept;
    DynLib& operator=(DynLib&& other) noexcept;
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // Loads the library at an absolute path (either separator). A relative path or a bare
    // name is refused, so that the library search path can never pick another file.
    // `keep_loaded`: the library stays in the process after close (threads of it may still run).
    bool open(const std::string& path, bool keep_loaded = false);
    // Takes a further reference to the already loaded library that holds the address (the
    // caller's own module, say), so that it stays loaded until close() even if its loader
    // lets it go meanwhile. Never call close() on a thread that runs that library's code
    // without another reference held.
    bool hold_module_of(const void* address);
    void close();
    // Lets go of the library without closing it (it stays loaded for the process).
    void forget();
    bool loaded() const { return handle_ != nullptr; }

    // The named entry point, or nullptr with status() entry_missing (library_missing when
    // nothing is loaded).
    void* symbol(const char* name);
    template <class F>
    F* function(const char* name) {
        return reinterpret_cast<F*>(symbol(name));
    }

    Status status() const { return status_; }
    // The loader's message for the last failure ("" after success).
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    Status status_ = Status::library_missing;
    std::string error_;
    std::string path_;
};

}  // namespace qv
