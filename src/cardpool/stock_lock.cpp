#include "cardpool/stock_lock.h"

#include <chrono>

namespace sh::cardpool {

void ReentrantLock::lock() { try_lock_for(-1); }

bool ReentrantLock::try_lock() { return try_lock_for(0); }

bool ReentrantLock::try_lock_for(double seconds) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(mutex_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    auto free = [&] { return depth_ == 0; };
    if (seconds < 0) {
        cv_.wait(lk, free);
    } else if (!cv_.wait_for(lk, std::chrono::duration<double>(seconds), free)) {
        return false;
    }
    owner_ = me;
    depth_ = 1;
    return true;
}

void ReentrantLock::unlock() {
    std::unique_lock lk(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) throw LockNotOwned("cannot release un-acquired lock");
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        lk.unlock();
        cv_.notify_one();
    }
}

bool ReentrantLock::owned_by_this_thread() const {
    std::lock_guard lk(mutex_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

ReentrantLock& stock_lock() {
    static ReentrantLock* lock = new ReentrantLock();  // never destroyed: shippers may draw during exit
    return *lock;
}

}  // namespace sh::cardpool
