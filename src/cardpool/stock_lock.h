#pragma once
// The one lock around every load, change and save of a card file, for every
// item, every account's shipper and the host alike: two draws at the same
// moment must never hand out the same key. It lives in the core library, so
// there is one however many modules load it.
//
// Re-entrant (a holder may call stats, which takes it again) and owned by a
// thread, like the host's RLock: a release by a thread that does not hold it
// is refused rather than corrupting the count.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sh::cardpool {

struct LockNotOwned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ReentrantLock {
public:
    void lock();
    // Waits at most `seconds` (real time); a negative value waits without limit.
    bool try_lock_for(double seconds);
    bool try_lock();
    // Throws LockNotOwned when the calling thread does not hold the lock.
    void unlock();
    bool owned_by_this_thread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_;
    std::uint64_t depth_ = 0;
};

ReentrantLock& stock_lock();

}  // namespace sh::cardpool
