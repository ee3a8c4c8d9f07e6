#pragma once
// The library's locks (critical sections: re-entrant, held by a scoped holder) and the
// lock-trace file object, which nothing opens: it only knows how to close.
#include <mutex>

namespace TraceLog {

using CriticalSection = std::recursive_mutex;
using ScopedLock = std::lock_guard<std::recursive_mutex>;

class CLockTraceLogFile {
public:
    CLockTraceLogFile() = default;
    ~CLockTraceLogFile();
    CLockTraceLogFile(const CLockTraceLogFile&) = delete;
    CLockTraceLogFile& operator=(const CLockTraceLogFile&) = delete;
    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    CriticalSection lock_;
    int fd_ = -1;
    void* view_ = nullptr;
    unsigned long view_size_ = 0;
};

CLockTraceLogFile& lock_trace_file();

}  // namespace TraceLog
