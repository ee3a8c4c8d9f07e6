#pragma once
// The modal wait of the library's progress windows, without a window system: timers and
// descriptor watches served on the calling thread until quit(). Timer intervals are
// simulated time (qv::clock()), so QV_TIME_SCALE speeds every wait up.
#include <functional>
#include <vector>

namespace pos {

class ModalLoop {
public:
    using Id = int;
    Id add_timer(long interval_ms, std::function<void()> fn);
    void stop_timer(Id id);
    // Calls fn(revents) whenever poll reports the fd with one of `events`.
    Id watch(int fd, short events, std::function<void(short)> fn);
    void set_events(Id id, short events);
    void unwatch(Id id);
    void quit() { quit_ = true; }
    bool quitting() const { return quit_; }
    // Serves events until quit(). Returns false only when nothing could ever end the wait
    // (no timer and no watch left).
    bool run();

private:
    struct Timer { Id id; long interval_ms; long long due_ms; std::function<void()> fn; bool on; };
    struct Watch { Id id; int fd; short events; std::function<void(short)> fn; bool on; };
    std::vector<Timer> timers_;
    std::vector<Watch> watches_;
    Id next_ = 1;
    bool quit_ = false;
};

}  // namespace pos
