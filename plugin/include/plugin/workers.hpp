#pragma once
// Worker threads that a scripting object starts with itself as their owner. The owner keeps
// them, asks them to stop and joins them before it is freed, so no worker runs on a gone object.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qelvanto {

class WorkerSet {
public:
    WorkerSet() = default;
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;
    ~WorkerSet() { stop_all(); }

    void start(std::function<void(std::stop_token)> work) {
        std::lock_guard<std::mutex> lk(m_);
        // Finished workers are joined here, so the list stays short.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{done, std::jthread([work = std::move(work), done](std::stop_token st) {
                                      work(st);
                                      done->store(true);
                                  })});
    }

    void stop_all() {
        std::list<Worker> all;
        {
            std::lock_guard<std::mutex> lk(m_);
            all.swap(workers_);
        }
        for (auto& w : all) w.thread.request_stop();
        for (auto& w : all)
            if (w.thread.joinable()) w.thread.join();
    }

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    mutable std::mutex m_;
    std::list<Worker> workers_;
};

}  // namespace qelvanto
