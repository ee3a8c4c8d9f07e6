#pragma once
// The event wrapper on the base layer's events: WinEvent owns one.
#include <memory>
#include <string>

#include "qv/event.hpp"

namespace tlink {

enum WaitResult : int { WAIT_SIGNALLED = 0, WAIT_TIMED_OUT = 258 };

using EventHandle = std::shared_ptr<qv::Event>;

class WinEvent {
public:
    WinEvent(bool manual_reset, bool initially_set, const std::string& name = {});
    virtual ~WinEvent() { close(); }
    WinEvent(const WinEvent&) = delete;
    WinEvent& operator=(const WinEvent&) = delete;

    bool is_valid() const { return ev_ != nullptr; }
    bool set();
    bool reset();
    // WAIT_SIGNALLED, WAIT_TIMED_OUT; an empty wrapper answers WAIT_SIGNALLED at once.
    int wait(long ms);
    void close() { ev_.reset(); }
    const EventHandle& handle() const { return ev_; }

private:
    EventHandle ev_;
};

}  // namespace tlink
