#include "linebox/core/win_event.hpp"

namespace tlink {
namespace {

int wait_on(const EventHandle& ev, long ms) {
    if (!ev) return WAIT_SIGNALLED;
    return ev->wait(std::chrono::milliseconds(ms)) ? WAIT_SIGNALLED : WAIT_TIMED_OUT;
}

}  // namespace

// Names only mattered for sharing events across processes, which nothing here does.
WinEvent::WinEvent(bool manual_reset, bool initially_set, const std::string&)
    : ev_(std::make_shared<qv::Event>(manual_reset, initially_set)) {}

bool WinEvent::set() {
    if (!ev_) return false;
    ev_->set();
    return true;
}

bool WinEvent::reset() {
    if (!ev_) return false;
    ev_->reset();
    return true;
}

int WinEvent::wait(long ms) { return wait_on(ev_, ms); }

bool WinEventHelper::create(bool manual_reset, bool initially_set, const std::string&) {
    if (!var_) return false;
    *var_ = std::make_shared<qv::Event>(manual_reset, initially_set);
    return is_valid();
}

void WinEventHelper::close() {
    if (is_valid()) var_->reset();
}

bool WinEventHelper::set() {
    if (!is_valid()) return false;
    (*var_)->set();
    return true;
}

bool WinEventHelper::reset() {
    if (!is_valid()) return false;
    (*var_)->reset();
    return true;
}

int WinEventHelper::wait(long ms) { return wait_on(is_valid() ? *var_ : nullptr, ms); }

}  // namespace tlink
