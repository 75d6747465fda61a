#include "live_link/worker_pool.h"

#include <pthread.h>

#include <cxxabi.h>
#include <exception>

#include "base/log.h"

namespace sh::live {

WorkerPool::WorkerPool(std::size_t size, std::string name_prefix, std::string failure_prefix)
    : size_(size ? size : 1),
      name_prefix_(std::move(name_prefix)),
      failure_prefix_(std::make_shared<const std::string>(std::move(failure_prefix))) {}

WorkerPool::~WorkerPool() {
    shutdown();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(state_->mutex);
        workers.swap(workers_);
    }
    const auto self = std::this_thread::get_id();
    for (auto& t : workers) {
        if (!t.joinable()) continue;
        if (t.get_id() == self) {
            t.detach();  // destroyed by a job on this very worker: it ends on its own
        } else {
            t.join();
        }
    }
}

void WorkerPool::submit(std::function<void()> job) {
    State& s = *state_;
    std::lock_guard lk(s.mutex);
    if (s.shut_down) throw PoolShutDown();
    s.jobs.push_back(std::move(job));
    if (s.idle_workers < s.jobs.size() && workers_.size() < size_) {
        const std::string name = (name_prefix_ + "_" + std::to_string(workers_.size())).substr(0, 15);
        try {
            workers_.emplace_back([state = state_, prefix = failure_prefix_, name] {
                pthread_setname_np(pthread_self(), name.c_str());
                loop(state, *prefix);
            });
        } catch (...) {
            // No new thread to be had: the job waits for a worker that exists;
            // with none at all it could never run, so it is refused.
            if (workers_.empty()) {
                s.jobs.pop_back();
                throw;
            }
        }
    }
    s.work_cv.notify_one();
}

void WorkerPool::shutdown() {
    std::lock_guard lk(state_->mutex);
    state_->shut_down = true;
    state_->work_cv.notify_all();
}

bool WorkerPool::is_shut_down() const {
    std::lock_guard lk(state_->mutex);
    return state_->shut_down;
}

bool WorkerPool::idle() const {
    std::lock_guard lk(state_->mutex);
    return state_->jobs.empty() && state_->running == 0;
}

void WorkerPool::wait_idle() const {
    std::unique_lock lk(state_->mutex);
    state_->idle_cv.wait(lk, [&] { return state_->jobs.empty() && state_->running == 0; });
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lk(state_->mutex);
    return workers_.size();
}

void WorkerPool::loop(const std::shared_ptr<State>& state, const std::string& failure_prefix) {
    State& s = *state;
    std::unique_lock lk(s.mutex);
    for (;;) {
        ++s.idle_workers;
        s.work_cv.wait(lk, [&] { return !s.jobs.empty() || s.shut_down; });
        --s.idle_workers;
        if (s.jobs.empty()) return;  // shut down and nothing left to run
        std::function<void()> job = std::move(s.jobs.front());
        s.jobs.pop_front();
        ++s.running;
        lk.unlock();
        try {
            job();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& e) {
            log_error("{}{}", failure_prefix, e.what());
        } catch (...) {
            log_error("{}unknown error", failure_prefix);
        }
        // What the job held goes before the pool counts it done; it may be
        // the last reference to the pool's owner.
        try {
            job = nullptr;
        } catch (...) {
            log_error("{}unknown error", failure_prefix);
        }
        lk.lock();
        --s.running;
        if (s.jobs.empty() && s.running == 0) s.idle_cv.notify_all();
    }
}

}  // namespace sh::live
