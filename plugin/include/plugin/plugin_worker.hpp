#pragma once
// The scripting object's worker for slow work that a device's thread must never wait for:
// the call log's writes, the alert sound, the window flash. One thread runs the tasks in the
// order they were posted, each outside every lock of the thread that posted it, so a store
// held by another program delays a row, never the line.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qelvanto {

class PluginWorker {
public:
    PluginWorker() = default;
    ~PluginWorker() { stop(); }
    PluginWorker(const PluginWorker&) = delete;
    PluginWorker& operator=(const PluginWorker&) = delete;

    // Any thread: queues the task (the thread starts with the first one). False once stopped:
    // the task is dropped.
    bool post(std::function<void()> task);
    // Runs what is already queued, then ends the thread; later posts are refused. A task
    // never calls it.
    void stop();
    // Until every task posted so far has run (bounded); false when the limit passed first.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    void run();

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    bool busy_ = false;  // a task is running
    std::thread thread_;
};

}  // namespace qelvanto
