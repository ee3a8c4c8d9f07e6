#pragma once
// The module's one session with the line-box library. The library is process-wide, so the
// session is too: the first scripting object to call OpenTLink opens it, and it closes only
// when the last object that called OpenTLink goes, never under another page that still uses
// it. The box that last reported itself plugged in is the session's.
#include <cstdint>
#include <mutex>
#include <set>

#include "harlo_tlink.h"

namespace qelvanto {

class LineBoxSession {
public:
    // OpenTLink of member: it joins, and the library is asked to open (as the page asks every
    // time; an open library answers that it is open). The library's result.
    int32_t open(const void* member, TLINK_EVENT_CALLBACK callback);
    // The member goes; when it was the last, the library closes (waiting for the events it is
    // delivering) and the box is forgotten.
    void leave(const void* member);
    bool member(const void* m) const;

    // A plug-in event while the session is open names the session's box.
    void box_plugged_in(TLINK_HANDLE handle);
    // The box of the last plug-in event, -1 (names no box) before one and after a close.
    TLINK_HANDLE box() const;

private:
    mutable std::mutex m_;      // members and box; never held while the library is called
    std::mutex open_close_m_;   // keeps opens and closes in the order they were decided
    std::set<const void*> members_;
    TLINK_HANDLE box_ = -1;
};

LineBoxSession& line_session();

}  // namespace qelvanto
