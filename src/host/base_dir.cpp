#include "host/base_dir.h"

#include "base/background.h"
#include "base/log.h"

#include <atomic>
#include <filesystem>
#include <mutex>

namespace sh::host {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<BaseDir> service;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: threads may still ask during exit
    return *r;
}

}  // namespace

std::string current_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

void set_base_dir_service(std::shared_ptr<BaseDir> service) {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    r.service = std::move(service);
}

std::shared_ptr<BaseDir> base_dir_service() {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    return r.service;
}

std::string base_dir_or_cwd() {
    // The service is called outside the registry lock: it may take the GIL.
    std::string why = "没有基础目录服务";
    if (auto service = base_dir_service()) {
        std::string dir;
        const std::exception_ptr failure = bg::failure_of([&] { dir = service->get_base_dir(); });
        if (!failure) return dir;
        why = bg::what_of(failure).value_or("未知错误");
    }
    const std::string cwd = current_folder();
    // Once per process: the fallback is asked for at every file access.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) log_warning("[基础目录] 基础目录不可用（{}），改用当前目录: {}", why, cwd);
    return cwd;
}

}  // namespace sh::host
