#pragma once
// Playback events handed from the player to the box's read thread: a queue with an event
// descriptor that stays readable while an event waits, so the read thread polls it together
// with its device handle.
#include <cstdint>
#include <deque>
#include <mutex>

namespace linebox::services {

// Event codes of a playback.
constexpr int kMediaComplete = 1;    // the file has been played to its end
constexpr int kMediaUserAbort = 2;   // never posted by stop: kept for the play-event table
constexpr int kMediaErrorAbort = 3;  // decoding or the device failed mid-file

class MediaEvents {
public:
    MediaEvents();
    ~MediaEvents();
    MediaEvents(const MediaEvents&) = delete;
    MediaEvents& operator=(const MediaEvents&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Readable (POLLIN) while at least one event waits.
    int fd() const { return fd_; }
    // `cookie` tells the poster which of its runs the event belongs to.
    void post(int code, std::uint64_t cookie = 0);
    // Takes the oldest event; false when none waits.
    bool take(int& code, std::uint64_t* cookie = nullptr);
    void clear();

private:
    int fd_ = -1;
    std::mutex m_;
    struct Item { int code; std::uint64_t cookie; };
    std::deque<Item> queue_;
};

}  // namespace linebox::services
