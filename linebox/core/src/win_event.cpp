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

}  // namespace tlink
