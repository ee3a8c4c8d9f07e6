/*
 * Closes the lock-trace file and its memory view under a re-entrant lock, and holds the one
 * instance shared by the process.
 */
#include "linebox/core/lock_trace.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "linebox/core/logger_file.hpp"

namespace TraceLog {

CLockTraceLogFile::~CLockTraceLogFile() {
    // An exception leaving a destructor would end the process; close() has already recorded it.
    try {
        close();
    } catch (...) {
    }
}

// Releases the view, then the file, as the mapping was made.
void CLockTraceLogFile::close() {
    ScopedLock g(lock_);
    try {
        // Clearing each field after its release makes a second close() do nothing.
        if (view_) {
            ::munmap(view_, view_size_);
            view_ = nullptr;
            view_size_ = 0;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TraceLog::CLockTraceLogFile::close");
        throw;
    }
}

CLockTraceLogFile& lock_trace_file() {
    static CLockTraceLogFile f;
    return f;
}

}  // namespace TraceLog
