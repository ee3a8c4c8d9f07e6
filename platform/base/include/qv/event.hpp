#pragma once
// Events with Windows semantics: manual reset (stays set until reset) or auto reset
// (one waiter passes, then it is clear again). Timeouts are simulated time (qv::clock()).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

class Event {
public:
    explicit Event(bool manual_reset = false, bool initially_set = false)
        : manual_(manual_reset), set_(initially_set) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool is_set() const;
    // True when the event was set within the timeout (negative timeout: wait for ever).
    bool wait(std::chrono::milliseconds timeout);
    void wait() { wait(std::chrono::milliseconds(-1)); }

private:
    const bool manual_;
    bool set_;
    mutable std::mutex m_;
    std::condition_variable cv_;
};

}  // namespace qv
