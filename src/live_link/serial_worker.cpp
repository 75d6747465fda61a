#include "live_link/serial_worker.h"

#include <chrono>

#include "base/background.h"

namespace sh::live {

SerialWorker::SerialWorker(std::string thread_name, std::string failure_prefix)
    : thread_name_(std::move(thread_name)), failure_prefix_(std::move(failure_prefix)) {}

SerialWorker::~SerialWorker() {
    // The jobs call the host, and the thread's last step gives back its host
    // state: a host thread that drops the owner waits with the host's lock let go.
    bg::wait_for_threads([this] {
        drain();
        std::lock_guard lk(mutex_);
        if (thread_.joinable()) thread_.join();
    });
}

void SerialWorker::post(std::function<void()> job) {
    std::thread finished;
    {
        std::lock_guard lk(mutex_);
        jobs_.push_back(std::move(job));
        if (busy_) return;
        busy_ = true;
        finished = std::move(thread_);  // ended already: busy_ was false
        try {
            thread_ = bg::start_thread(
                thread_name_, [this] { loop(); }, failure_prefix_);
        } catch (...) {  // no thread to be had: the job stays queued for the next post
            busy_ = false;
            throw;
        }
    }
    bg::join(finished);
}

void SerialWorker::drain() {
    std::unique_lock lk(mutex_);
    idle_cv_.wait(lk, [&] { return !busy_; });
}

bool SerialWorker::drain_for(double seconds) {
    std::unique_lock lk(mutex_);
    return idle_cv_.wait_for(lk, std::chrono::duration<double>(seconds > 0 ? seconds : 0.0), [&] { return !busy_; });
}

std::size_t SerialWorker::pending() const {
    std::lock_guard lk(mutex_);
    return jobs_.size();
}

bool SerialWorker::running() const {
    std::lock_guard lk(mutex_);
    return busy_;
}

void SerialWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lk(mutex_);
            if (jobs_.empty()) {
                busy_ = false;
                idle_cv_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        bg::run_guarded(failure_prefix_, job);
    }
}

}  // namespace sh::live
