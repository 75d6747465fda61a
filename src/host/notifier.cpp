#include "host/notifier.h"

#include <cxxabi.h>

#include <atomic>
#include <exception>
#include <mutex>

#include "base/log.h"
#include "host/config_store.h"

namespace sh::host {

namespace {
std::shared_ptr<Notifier>& slot() {
    static std::shared_ptr<Notifier> s;
    return s;
}
std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void set_notifier_service(std::shared_ptr<Notifier> service) {
    std::lock_guard lk(slot_mutex());
    slot() = std::move(service);
}

std::shared_ptr<Notifier> notifier_service() {
    std::lock_guard lk(slot_mutex());
    return slot();
}

// no_sanitize: UBSan takes the catch of the forced unwind for a null reference.
__attribute__((no_sanitize("null"))) void notify_guarded(const char* what, const std::function<void(Notifier&)>& call) {
    const auto service = notifier_service();
    if (!service) return;
    try {
        call(*service);
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must finish unwinding
    } catch (const std::exception& e) {
        log_warning("通知发送失败（{}）: {}", what, host::shown_error(e));
    } catch (...) {
        log_warning("通知发送失败（{}）", what);
    }
}

}  // namespace sh::host
