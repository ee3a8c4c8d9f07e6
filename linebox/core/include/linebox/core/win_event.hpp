#pragma once
// Event wrappers on the base layer's events: WinEvent owns one; WinEventHelper works on an
// event variable that someone else owns (the manager's class-wide stop event).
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

class WinEventHelper {
public:
    explicit WinEventHelper(EventHandle* var) : var_(var) {}
    virtual ~WinEventHelper() = default;  // leaves the variable's event alone

    bool is_valid() const { return var_ && *var_; }
    // Stores a new event in the variable (over whatever it held).
    bool create(bool manual_reset, bool initially_set, const std::string& name = {});
    void close();
    bool set();
    bool reset();
    int wait(long ms);

private:
    EventHandle* var_;
};

}  // namespace tlink
