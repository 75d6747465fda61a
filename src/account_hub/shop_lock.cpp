#include "account_hub/shop_lock.h"

#include <chrono>
#include <filesystem>
#include <map>

#include "base/file_lock.h"
#include "base/log.h"

namespace sh::hub {

namespace fs = std::filesystem;

// One folder's lock file, held by this process; none when the file could not
// be made (nothing to coordinate with then).
struct ShopLock::Hold {
    files::FileLock lock;
};

namespace {

struct Holds {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<ShopLock::Hold>> by_file;
};

Holds& holds() {
    static Holds* h = new Holds;  // never destroyed: a hub may outlive static destruction
    return *h;
}

// The process's hold of `file`, shared with the other hubs of this process
// on it; null when another process holds the file's lock now.
std::shared_ptr<ShopLock::Hold> take(const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    const std::string key = (ec ? file : absolute).lexically_normal().string();
    Holds& h = holds();
    std::lock_guard lk(h.mutex);
    if (auto held = h.by_file[key].lock()) return held;
    auto hold = std::make_shared<ShopLock::Hold>();
    try {
        fs::create_directories(file.parent_path());
        hold->lock = files::FileLock::acquire(file, std::chrono::milliseconds(0));
        if (!hold->lock) return nullptr;
    } catch (const fs::filesystem_error& e) {
        // A folder the lock cannot live in must not stop the one program
        // that runs: it only goes unchecked.
        log_warning("店铺锁文件 {} 无法使用（{}），不再检查是否有另一个程序在运行这个店铺", file.string(),
                    e.code().message());
    }
    h.by_file[key] = hold;
    return hold;
}

}  // namespace

ShopLock::ShopLock(std::function<std::string()> base_dir) : base_dir_(std::move(base_dir)) {}

bool ShopLock::held() {
    std::lock_guard lk(mutex_);
    if (hold_) return true;
    folder_ = base_dir_();
    hold_ = take(fs::path(folder_) / "data" / "account_hub.lock");
    return hold_ != nullptr;
}

std::string ShopLock::elsewhere_text() const {
    std::lock_guard lk(mutex_);
    return "另一个程序正在运行这个店铺（" + folder_ + "）";
}

void ShopLock::require(const std::string& refused) {
    if (!held()) throw ShopHeldElsewhere(elsewhere_text() + "，" + refused);
}

}  // namespace sh::hub
