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

#include "qv/dynlib.hpp"

namespace qelvanto {

// Joins and drops the workers of the list that have finished (the caller holds its lock), so
// that the list stays short.
template <class Workers>
void reap_finished(Workers& workers) {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

class WorkerSet {
public:
    WorkerSet() = default;
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;
    ~WorkerSet() { stop_all(); }

    void start(std::function<void(std::stop_token)> work) {
        std::lock_guard<std::mutex> lk(m_);
        reap_finished(workers_);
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

// Workers that outlive the object that started them: work that must not be broken off (a
// bank-card transaction, during which the terminal may be charging the card). Each one holds
// the module loaded while it runs, so that no host can unload the code under it; the module
// joins them when it shuts down, and a new start joins those that have ended.
class ModuleWorkers {
public:
    ModuleWorkers() = default;
    ModuleWorkers(const ModuleWorkers&) = delete;
    ModuleWorkers& operator=(const ModuleWorkers&) = delete;
    // A worker still running here means the process is ending without the module's shutdown
    // (while one runs, the module cannot be unloaded): it is left to the process's end.
    ~ModuleWorkers() {
        for (auto& w : workers_) {
            if (!w.thread.joinable()) continue;
            if (w.done->load()) {
                w.thread.join();
            } else {
                w.thread.detach();
                w.module.forget();
            }
        }
    }

    // False when no thread could be had: the work did not start.
    bool start(std::function<void()> work) {
        std::lock_guard<std::mutex> lk(m_);
        reap_finished(workers_);
        try {
            workers_.emplace_back();
            Worker& w = workers_.back();
            w.module.hold_module_of(reinterpret_cast<const void*>(&module_anchor));
            w.thread = std::thread([work = std::move(work), done = w.done] {
                work();
                done->store(true);
            });
            return true;
        } catch (...) {
            if (!workers_.empty() && !workers_.back().thread.joinable()) workers_.pop_back();
            return false;
        }
    }

    // Waits for every worker; none may be starting meanwhile.
    void join_all() {
        std::list<Worker> all;
        {
            std::lock_guard<std::mutex> lk(m_);
            all.swap(workers_);
        }
        for (auto& w : all)
            if (w.thread.joinable()) w.thread.join();
        // The holds go here, on a thread that is not theirs and while the host still holds the
        // module.
    }

private:
    static void module_anchor() {}
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread;
        qv::DynLib module;  // released after the join
    };
    mutable std::mutex m_;
    std::list<Worker> workers_;
};

// The module's one set of them.
ModuleWorkers& module_workers();

}  // namespace qelvanto
