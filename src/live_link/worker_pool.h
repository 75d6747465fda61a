#pragma once
// A fixed-size pool of named worker threads for the client's AI replies.
//
// Workers start lazily, one per job that finds none idle, up to the pool's
// size, so an account that never asks the AI holds no thread. Jobs start in
// the order they were submitted. After shutdown() the pool refuses new jobs,
// while the jobs it already holds still run. A job that throws is logged and
// the worker goes on.
//
// The destructor shuts the pool down and waits for its workers. A job may
// hold the last reference to the pool's owner, so the pool may be destroyed
// on one of its own workers: that worker is let go instead of joined, and it
// finishes on the queue state it shares with the pool.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sh::live {

// submit() after shutdown().
struct PoolShutDown : std::runtime_error {
    PoolShutDown() : std::runtime_error("cannot schedule new futures after shutdown") {}
};

class WorkerPool {
public:
    // Thread names: prefix + "_" + index (cut to the system's 15 characters).
    WorkerPool(std::size_t size, std::string name_prefix, std::string failure_prefix);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);  // throws PoolShutDown
    // Refuses new jobs from now on; does not wait.
    void shutdown();
    bool is_shut_down() const;
    // Whether no job is queued or running.
    bool idle() const;
    // Waits until no job is queued or running (for tests and shutdown).
    void wait_idle() const;
    // The same, for at most `seconds` (real time); true when idle.
    bool wait_idle_for(double seconds) const;
    std::size_t threads() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable work_cv, idle_cv;
        std::deque<std::function<void()>> jobs;
        std::size_t idle_workers = 0;
        std::size_t running = 0;
        bool shut_down = false;
    };
    static void loop(const std::shared_ptr<State>& state, const std::string& failure_prefix);

    const std::size_t size_;
    const std::string name_prefix_;
    const std::shared_ptr<const std::string> failure_prefix_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> workers_;  // guarded by state_->mutex
};

}  // namespace sh::live
