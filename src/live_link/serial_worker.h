#pragma once
// One background thread that runs jobs one at a time in the order they were
// handed in. The connection thread hands the shipping of paid orders here so
// that it keeps reading, acknowledging and stamping frames while an order is
// handled (which can take minutes of waits and gateway calls).
//
// The thread exists only while there is work: it starts with the first job
// and ends once the queue is empty, so an idle account holds no thread. A
// job that throws is logged and the next one runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sh::live {

class SerialWorker {
public:
    // failure_prefix: the start of the error line of a job that throws.
    explicit SerialWorker(std::string thread_name, std::string failure_prefix);
    ~SerialWorker();  // waits for the jobs already handed in
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // Waits until every job handed in so far has run (for shutdown and tests).
    void drain();
    // The same, for at most `seconds` (real time); true when idle.
    bool drain_for(double seconds);
    std::size_t pending() const;
    bool running() const;

private:
    void loop();

    const std::string thread_name_, failure_prefix_;
    mutable std::mutex mutex_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;   // the thread is running (or about to)
    std::thread thread_;  // the last thread started; joined before the next
};

}  // namespace sh::live
