#include "plugin/plugin_worker.hpp"

#include "plugin/workers.hpp"

#include <cstdio>
#include <exception>

namespace qelvanto {

ModuleWorkers& module_workers() {
    static ModuleWorkers workers;
    return workers;
}

bool PluginWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lk(m_);
        if (stopping_) return false;
        tasks_.push_back(std::move(task));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
    return true;
}

void PluginWorker::stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
        t = std::move(thread_);
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
}

bool PluginWorker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, limit, [this] { return tasks_.empty() && !busy_; });
}

void PluginWorker::run() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, and everything queued has run
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        busy_ = true;
        lk.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plug-in worker: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "plug-in worker: a task failed\n");
        }
        lk.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

}  // namespace qelvanto
