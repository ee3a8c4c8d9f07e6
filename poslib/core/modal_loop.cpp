/*
 * Waits in poll() for descriptors and timers and calls their handlers on the thread that is in
 * run(). Stopping an entry switches it off and leaves it in its vector, so the indices that run()
 * holds stay right while handlers add or drop entries. A turn serves descriptors first, then due
 * timers, and looks at quit_ before each handler.
 */
#include "poslib/modal_loop.hpp"

#include <cerrno>
#include <chrono>
#include <poll.h>

#include "qv/clock.hpp"

namespace pos {

ModalLoop::Id ModalLoop::add_timer(long interval_ms, std::function<void()> fn) {
    Id id = next_++;
    timers_.push_back({id, interval_ms, qv::tick_ms() + interval_ms, std::move(fn), true});
    return id;
}

void ModalLoop::stop_timer(Id id) {
    for (auto& t : timers_)
        if (t.id == id) t.on = false;
}

ModalLoop::Id ModalLoop::watch(int fd, short events, std::function<void(short)> fn) {
    Id id = next_++;
    watches_.push_back({id, fd, events, std::move(fn), true});
    return id;
}

void ModalLoop::set_events(Id id, short events) {
    for (auto& w : watches_)
        if (w.id == id) w.events = events;
}

void ModalLoop::unwatch(Id id) {
    for (auto& w : watches_)
        if (w.id == id) w.on = false;
}

bool ModalLoop::run() {
    quit_ = false;
    while (!quit_) {
        long long now = qv::tick_ms();
        long long next_due = -1;
        for (auto& t : timers_)
            if (t.on && (next_due < 0 || t.due_ms < next_due)) next_due = t.due_ms;
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < watches_.size(); ++i)
            if (watches_[i].on && watches_[i].events) {
                fds.push_back({watches_[i].fd, watches_[i].events, 0});
                which.push_back(i);
            }
        // Nothing could wake poll any more, so run() gives up.
        if (next_due < 0 && fds.empty()) return false;
        int timeout = -1;
        if (next_due >= 0) {
            long long sim = next_due > now ? next_due - now : 0;
            // Rounded up, so that poll does not wake just before the timer is due and spin.
            auto real = qv::clock().real(std::chrono::milliseconds(sim));
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(real).count());
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR) return false;
        for (std::size_t k = 0; r > 0 && k < fds.size() && !quit_; ++k) {
            Watch& w = watches_[which[k]];
            // An earlier handler of this turn may have switched this watch off.
            if (fds[k].revents && w.on) {
                auto fn = w.fn;  // the handler may add watches
                fn(fds[k].revents);
            }
        }
        now = qv::tick_ms();
        for (std::size_t i = 0; i < timers_.size() && !quit_; ++i) {
            if (!timers_[i].on || timers_[i].due_ms > now) continue;
            timers_[i].due_ms += timers_[i].interval_ms;
            // A late timer skips the calls it missed: due 100, interval 50, now 230 gives 150,
            // then 280.
            if (timers_[i].due_ms <= now) timers_[i].due_ms = now + timers_[i].interval_ms;
            // Copied, as a handler that adds a timer may move the vector's elements.
            auto fn = timers_[i].fn;
            fn();
        }
    }
    return true;
}

}  // namespace pos
