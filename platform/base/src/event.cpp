#include "qv/event.hpp"

#include "qv/clock.hpp"

namespace qv {

void Event::set() {
    {
        std::lock_guard<std::mutex> lk(m_);
        set_ = true;
    }
    if (manual_) cv_.notify_all(); else cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> lk(m_);
    set_ = false;
}

bool Event::is_set() const {
    std::lock_guard<std::mutex> lk(m_);
    return set_;
}

bool Event::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(m_);
    auto ready = [this] { return set_; };
    bool ok;
    if (timeout.count() < 0) {
        cv_.wait(lk, ready);
        ok = true;
    } else {
        auto deadline = std::chrono::steady_clock::now() + clock().real(timeout);
        ok = cv_.wait_until(lk, deadline, ready);
    }
    if (ok && !manual_) set_ = false;
    return ok;
}

}  // namespace qv
