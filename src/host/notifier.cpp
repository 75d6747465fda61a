/*
 * Keeps the process-wide notifier in a slot behind its own mutex and sends notices through it with
 * failures contained.
 */
#include "host/notifier.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "base/background.h"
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

void notify_guarded(const char* what, const std::function<void(Notifier&)>& call) {
    // This copy of the shared pointer keeps the notifier alive if another thread replaces it
    // during the call, and the lock is already released, so a slow notice holds up nobody else.
    const auto service = notifier_service();
    if (!service) return;
    bg::run_guarded(
        LogLevel::warning, fmt::format("通知发送失败（{}）: ", what), [&] { call(*service); },
        fmt::format("通知发送失败（{}）", what));
}

}  // namespace sh::host
