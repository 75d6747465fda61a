#pragma once
// Whether this process runs the shop kept under a base directory. The
// program started twice on one folder (a double click) would run every
// account twice (two IM connections, every buyer answered twice) and its two
// hubs would each write back an "accounts" list that lacks the other's
// change. So one process at a time holds the lock file
// data/account_hub.lock under the base directory (a FileLock: it ends with
// the process, so a killed program blocks no one). Every hub of this process
// on that folder shares the one hold; it lasts as long as any of them.
//
// A hub that does not hold it starts no account and refuses the commands
// that write the "accounts" list; it tries to take the lock again, without
// waiting, at each of them, so it takes over once the other process ended.
//
// Threads: any thread; the hold is shared under a lock of this object and a
// process-wide one, neither held across anything but the file lock's
// non-blocking try.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace sh::hub {

// A command refused because another process runs the shop; what() says so.
struct ShopHeldElsewhere : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ShopLock {
public:
    // `base_dir` is asked when the lock is to be taken (the host's folder).
    explicit ShopLock(std::function<std::string()> base_dir);
    ShopLock(const ShopLock&) = delete;
    ShopLock& operator=(const ShopLock&) = delete;

    // True when this process holds the shop's lock, taking it now when free.
    bool held();
    // "另一个程序正在运行这个店铺（<folder>）": why a command was not run.
    std::string elsewhere_text() const;
    // Throws ShopHeldElsewhere (elsewhere_text and what is not done) unless held.
    void require(const std::string& refused);

    struct Hold;  // the process-wide hold of one folder

private:
    std::function<std::string()> base_dir_;
    mutable std::mutex mutex_;
    std::shared_ptr<Hold> hold_;
    std::string folder_;  // where the lock was last looked for
};

}  // namespace sh::hub
