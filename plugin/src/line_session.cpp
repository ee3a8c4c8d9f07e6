#include "plugin/line_session.hpp"

#include "plugin/call_services.hpp"

namespace qelvanto {

int32_t LineBoxSession::open(const void* member, TLINK_EVENT_CALLBACK callback) {
    std::lock_guard<std::mutex> order(open_close_m_);
    {
        std::lock_guard<std::mutex> lk(m_);
        members_.insert(member);
    }
    return line_box().open(callback, 0);
}

void LineBoxSession::leave(const void* member) {
    std::lock_guard<std::mutex> order(open_close_m_);
    {
        std::lock_guard<std::mutex> lk(m_);
        if (members_.erase(member) == 0 || !members_.empty()) return;
    }
    line_box().close();
    std::lock_guard<std::mutex> lk(m_);
    if (members_.empty()) box_ = -1;  // a handle means nothing once the library is closed
}

bool LineBoxSession::member(const void* m) const {
    std::lock_guard<std::mutex> lk(m_);
    return members_.count(m) != 0;
}

void LineBoxSession::box_plugged_in(TLINK_HANDLE handle) {
    std::lock_guard<std::mutex> lk(m_);
    if (!members_.empty()) box_ = handle;
}

TLINK_HANDLE LineBoxSession::box() const {
    std::lock_guard<std::mutex> lk(m_);
    return box_;
}

LineBoxSession& line_session() {
    static LineBoxSession session;
    return session;
}

}  // namespace qelvanto
