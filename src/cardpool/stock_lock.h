#pragma once
// The one lock around every load, change and save of a card file, for every
// item, every account's shipper and the host alike: two draws at the same
// moment must never hand out the same key. It lives in the core library, so
// there is one however many modules load it.
//
// Re-entrant (a holder may call stats, which takes it again) and owned by a
// thread, like the host's RLock: a release by a thread that does not hold it
// is refused rather than corrupting the count.
//
// Another host process on the same base directory draws from the same files,
// so a hold of the stock is two locks: this process's stock lock outside, and
// inside it an advisory lock on the stock's lock file, shared by every process.
// The file lock is taken by a thread's outermost hold only and counted per
// thread, so a nested hold (clear calling stats) never waits on itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace sh::cardpool {

struct LockNotOwned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another process held the stock's lock file for longer than the bounded
// wait; the stock is left as it was.
struct StockBusy : std::runtime_error {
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

// How long a hold waits for another process (one save of a large stock takes
// a fraction of a second; a much longer hold is a stuck peer).
inline constexpr std::chrono::milliseconds kStockFileWait{15'000};

// The file lock of the stock as the calling thread's hold, inside a stock
// lock it already holds: the first call on the thread acquires it (waiting
// at most `wait`, else StockBusy), later calls count.
// `release_file_hold` drops one count; the last one releases the file.
void take_file_hold(const std::filesystem::path& lock_file, std::chrono::milliseconds wait = kStockFileWait);
void release_file_hold();

// The folder of the lock file of the calling thread's outermost hold; none
// when the thread holds no stock. The stock's paths under a hold come from
// it, so the host is never asked for its base directory under the lock, and
// one operation's load and save agree on one folder.
std::optional<std::filesystem::path> held_stock_folder();

// The whole hold as a scope: the stock lock, then the file lock on
// `lock_file` (resolved by the caller before any lock is taken). Throws
// StockBusy with nothing held.
class StockHold {
public:
    explicit StockHold(const std::filesystem::path& lock_file, std::chrono::milliseconds wait = kStockFileWait);
    ~StockHold();
    StockHold(const StockHold&) = delete;
    StockHold& operator=(const StockHold&) = delete;
};

}  // namespace sh::cardpool
