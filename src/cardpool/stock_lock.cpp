/*
 * Guards the card stock with two nested locks, a thread-owned one inside the process and a file
 * lock between processes. StockHold joins them as a scope, while callers that manage the order
 * themselves use stock_lock, take_file_hold and release_file_hold. The first lock keeps its owner
 * and depth behind a mutex; the second keeps its depth in a thread_local FileHold, which
 * held_stock_folder also reads.
 */
#include "cardpool/stock_lock.h"

#include <chrono>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/file_lock.h"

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
    // With 0 seconds, as try_lock passes, wait_for checks the condition once and gives up at once
    // if another thread owns the lock.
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
        // Unlocked before the notify so the woken thread does not run straight into a held mutex.
        // One wake-up is enough, since just one waiter can become the owner.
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

namespace {

struct FileHold {
    files::FileLock lock;
    std::filesystem::path folder;  // where the outermost hold's lock file lies
    std::uint64_t depth = 0;
};

FileHold& this_threads_hold() {
    thread_local FileHold hold;
    return hold;
}

}  // namespace

void take_file_hold(const std::filesystem::path& lock_file, std::chrono::milliseconds wait) {
    FileHold& hold = this_threads_hold();
    if (hold.depth == 0) {
        hold.lock = files::FileLock::acquire(lock_file, wait);
        hold.folder = lock_file.parent_path();
        // depth is still 0 when this throws, so the thread counts as holding nothing and must not
        // call release for it.
        if (!hold.lock)
            throw StockBusy(fmt::format("卡密库存被另一个进程占用，{:g} 秒内未能取得库存锁（{}），本次未做任何改动",
                                        wait.count() / 1000.0, lock_file.native()));
        // The copies of saves cut short (a killed process) hold plain keys.
        files::remove_stale_temps_once(hold.folder / "cards");
    }
    // A nested call just adds to the count: its lock_file and wait are not looked at, and the
    // folder of the outermost hold stays in force.
    ++hold.depth;
}

std::optional<std::filesystem::path> held_stock_folder() {
    const FileHold& hold = this_threads_hold();
    if (hold.depth == 0) return std::nullopt;
    return hold.folder;
}

void release_file_hold() {
    FileHold& hold = this_threads_hold();
    if (hold.depth == 0) return;
    if (--hold.depth == 0) hold.lock.release();
}

StockHold::StockHold(const std::filesystem::path& lock_file, std::chrono::milliseconds wait) {
    stock_lock().lock();
    try {
        take_file_hold(lock_file, wait);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the stock lock has to be given
        // back here.
        stock_lock().unlock();
        throw;
    }
}

StockHold::~StockHold() {
    release_file_hold();
    stock_lock().unlock();
}

}  // namespace sh::cardpool
