#include "linebox/services/media_events.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace linebox::services {

MediaEvents::MediaEvents() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE); }

MediaEvents::~MediaEvents() {
    if (fd_ >= 0) ::close(fd_);
}

void MediaEvents::post(int code, std::uint64_t cookie) {
    std::lock_guard lk(m_);
    queue_.push_back({code, cookie});
    if (fd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

bool MediaEvents::take(int& code, std::uint64_t* cookie) {
    std::lock_guard lk(m_);
    if (queue_.empty()) return false;
    if (fd_ >= 0) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(fd_, &v, sizeof v);  // semaphore: one count per event
    }
    code = queue_.front().code;
    if (cookie) *cookie = queue_.front().cookie;
    queue_.pop_front();
    return true;
}

void MediaEvents::clear() {
    int code;
    while (take(code)) {
    }
}

}  // namespace linebox::services
