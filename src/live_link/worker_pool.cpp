#include "live_link/worker_pool.h"

#include <chrono>

#include "base/background.h"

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
            bg::join(t);  // an AI worker's last step gives back its host state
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
            workers_.push_back(bg::start_thread(
                name, [state = state_, prefix = failure_prefix_] { loop(state, *prefix); }, *failure_prefix_));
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

bool WorkerPool::wait_idle_for(double seconds) const {
    std::unique_lock lk(state_->mutex);
    return state_->idle_cv.wait_for(lk, std::chrono::duration<double>(seconds > 0 ? seconds : 0.0),
                                    [&] { return state_->jobs.empty() && state_->running == 0; });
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
        bg::run_guarded(failure_prefix, job);
        // What the job held goes before the pool counts it done; it may be
        // the last reference to the pool's owner.
        bg::run_guarded(failure_prefix, [&job] { job = nullptr; });
        lk.lock();
        --s.running;
        if (s.jobs.empty() && s.running == 0) s.idle_cv.notify_all();
    }
}

}  // namespace sh::live
