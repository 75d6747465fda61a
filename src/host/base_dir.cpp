#include "host/base_dir.h"

#include "base/background.h"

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

std::string current_dir() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

}  // namespace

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
    if (auto service = base_dir_service()) {
        std::string dir;
        if (bg::run_quietly([&] { dir = service->get_base_dir(); })) return dir;
    }
    return current_dir();
}

}  // namespace sh::host
