#pragma once
// A recording event callback for tests of the line-box library: it copies what is valid
// only during the call (the texts of a caller-ID event, the bytes of voice data) and lets a
// test wait for a code. Hand EventSink::callback to tlink_open.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace linebox_sim {

struct RecordedEvent {
    int32_t handle = 0, code = 0;
    intptr_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    std::string text1, text2, text3;  // event 21: number, date-time, name (empty for a null pointer)
    std::vector<uint8_t> data;        // event 20: the voice bytes
};

class EventSink {
public:
    static EventSink& instance() {
        static EventSink s;
        return s;
    }
    static int32_t callback(int32_t handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
        instance().record(handle, code, p1, p2, p3, p4);
        return 0;
    }

    void record(int32_t handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
        RecordedEvent e{handle, code, p1, p2, p3, p4, {}, {}, {}, {}};
        auto text = [](intptr_t p) { return p ? std::string(reinterpret_cast<const char*>(p)) : std::string(); };
        if (code == 21) {
            e.text1 = text(p1);
            e.text2 = text(p2);
            e.text3 = text(p3);
        } else if (code == 20 && p1 && p2 > 0) {
            auto* b = reinterpret_cast<const uint8_t*>(p1);
            e.data.assign(b, b + p2);
        }
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }
    int count(int32_t code) {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const auto& e : events_) n += e.code == code;
        return n;
    }
    // True once `n` events of the code were recorded, within a real-time limit.
    bool wait_for(int32_t code, int n = 1, int real_ms = 5000) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::milliseconds(real_ms), [&] {
            int k = 0;
            for (const auto& e : events_) k += e.code == code;
            return k >= n;
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};

}  // namespace linebox_sim
