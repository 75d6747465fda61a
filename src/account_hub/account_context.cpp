/*
 * Runs one account's connection and reports on it, using two mutexes. The lifecycle mutex
 * serialises starting, stopping, restarting and retiring; the fields mutex covers the name and the
 * cookie. Log lines read the name while the lifecycle mutex is held, so the order is lifecycle
 * first, fields second, and code under the fields mutex must not take the other.
 */
#include "account_hub/account_context.h"

#include "account_hub/account_issue.h"
#include "base/log.h"

namespace sh::hub {

AccountContext::AccountContext(std::string account_id, std::string name, std::shared_ptr<live::DivuziDidova> client,
                               std::shared_ptr<ship::Shipper> shipper, std::shared_ptr<host::RuntimeState> state,
                               std::string cookie, std::shared_ptr<ShopLock> shop)
    : account_id_(std::move(account_id)),
      client_(std::move(client)),
      shipper_(std::move(shipper)),
      state_(std::move(state)),
      shop_(std::move(shop)),
      name_(std::move(name)),
      cookie_(std::move(cookie)) {}

std::string AccountContext::name() const {
    std::lock_guard lk(fields_mutex_);
    return name_;
}

void AccountContext::set_name(std::string name) {
    std::lock_guard lk(fields_mutex_);
    name_ = std::move(name);
}

std::string AccountContext::cookie() const {
    std::lock_guard lk(fields_mutex_);
    return cookie_;
}

void AccountContext::set_cookie(std::string cookie) {
    std::lock_guard lk(fields_mutex_);
    cookie_ = std::move(cookie);
}

bool AccountContext::retired() const {
    std::lock_guard lk(lifecycle_mutex_);
    return retired_;
}

Json AccountContext::status() const {
    // A context without a runtime state, or a snapshot that is no object, still gives a record,
    // built from an empty object.
    Json record = state_ ? state_->snapshot() : Json::object();
    if (!record.is_object()) record = Json::object();
    // Read once, so "running" and the issue derived from it cannot disagree within one record.
    const bool is_running = running();
    record["account_id"] = account_id_;
    record["name"] = name();
    record["running"] = is_running;
    record["cookie_configured"] = !cookie().empty();
    record["issue"] = classify_issue(record, is_running);
    return record;
}

bool AccountContext::may_run() {
    if (!shop_ || shop_->held()) return true;
    log_warning("[账号 {}] {}，本程序不启动这个账号", name(), shop_->elsewhere_text());
    return false;
}

void AccountContext::start() {
    std::lock_guard lk(lifecycle_mutex_);
    if (retired_) return;
    // The flag alone is not enough: if the client's loop has died while running_ is still true,
    // the call goes on and starts it again.
    if (running_.load() && client_->loop_alive()) return;
    if (!may_run()) return;
    client_->ensure_started();
    running_.store(true);
    log_info("[账号 {}] 已启动", name());
}

void AccountContext::stop_locked() {
    client_->stop();
    running_.store(false);
    log_info("[账号 {}] 已停止（挂起）", name());
}

void AccountContext::stop() {
    std::lock_guard lk(lifecycle_mutex_);
    // Unlike start, this runs on a retired context too, since the hub retires a context first and
    // stops it afterwards.
    stop_locked();
}

void AccountContext::restart() {
    std::lock_guard lk(lifecycle_mutex_);
    if (retired_) return;
    client_->stop();
    // Cleared before the early return below, so a restart without a cookie leaves the account
    // marked as stopped.
    running_.store(false);
    const std::string given = cookie();
    if (given.empty() || !may_run()) return;
    client_->apply_cookie(given);
    client_->ensure_started();
    running_.store(true);
    log_info("[账号 {}] 已重启", name());
}

void AccountContext::mark_retired() {
    std::lock_guard lk(lifecycle_mutex_);
    retired_ = true;
}

}  // namespace sh::hub
