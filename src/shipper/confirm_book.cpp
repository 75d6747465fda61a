/*
 * Keeps confirmations and in-flight claims under one mutex, so that testing an order and claiming
 * it are a single step. An order goes from claim() to either confirmed() or release(); the
 * conversation noted at the claim stays with a confirmed order and goes with a released one.
 */
#include "shipper/confirm_book.h"

#include <stdexcept>

#include "shipper/platform_ship.h"

namespace sh::ship {

Json ConfirmBook::shipped_orders() const {
    std::lock_guard lk(mutex_);
    return shipped_;
}

void ConfirmBook::set_shipped_orders(Json orders) {
    // Checked before the lock and the move, so a refused value leaves the record intact.
    if (!orders.is_object()) throw std::invalid_argument("_shipped_orders must be a dict of order id to epoch seconds");
    std::lock_guard lk(mutex_);
    shipped_ = std::move(orders);
}

std::optional<Json> ConfirmBook::last_resolved_order() const {
    std::lock_guard lk(mutex_);
    return last_resolved_;
}

void ConfirmBook::set_last_resolved_order(std::optional<Json> row) {
    std::lock_guard lk(mutex_);
    last_resolved_ = std::move(row);
}

double ConfirmBook::last_paid_amount() const {
    std::lock_guard lk(mutex_);
    return last_paid_amount_;
}

void ConfirmBook::set_last_paid_amount(double amount) {
    std::lock_guard lk(mutex_);
    last_paid_amount_ = amount;
}

bool ConfirmBook::confirmed_or_in_flight(const std::string& order_id) const {
    std::lock_guard lk(mutex_);
    return shipped_.contains(order_id) || in_flight_.count(order_id) > 0;
}

std::string ConfirmBook::confirmed_for(const std::string& order_id) const {
    std::lock_guard lk(mutex_);
    const auto it = confirmed_for_.find(order_id);
    return it == confirmed_for_.end() ? std::string() : it->second;
}

bool ConfirmBook::claim(const std::string& order_id, const std::string& conversation) {
    std::lock_guard lk(mutex_);
    // Test and insert share the lock: of two threads claiming order "7" together, one gets true
    // and the other false.
    if (shipped_.contains(order_id) || in_flight_.count(order_id) > 0) return false;
    in_flight_.insert(order_id);
    if (!conversation.empty()) confirmed_for_[order_id] = conversation;
    return true;
}

void ConfirmBook::release(const std::string& order_id) {
    std::lock_guard lk(mutex_);
    in_flight_.erase(order_id);
    // The host may have stored this order as shipped while it was in flight; its conversation is
    // then kept.
    if (!shipped_.contains(order_id)) confirmed_for_.erase(order_id);
}

void ConfirmBook::confirmed(const std::string& order_id, double when) {
    std::lock_guard lk(mutex_);
    in_flight_.erase(order_id);
    shipped_[order_id] = when;
    // Pruning starts only above the bound, and by age alone, so a record full of recent stamps may
    // stay larger.
    if (shipped_.size() <= static_cast<size_t>(kShippedOrdersBound)) return;
    const double oldest = when - kShippedOrdersMaxAge;
    Json kept = Json::object();
    for (auto& [id, stamp] : shipped_.items()) {
        // A stamp that is no number came from the host; keeping it is the
        // side that never lets an order be confirmed twice.
        if (!stamp.is_number() || stamp.get<double>() >= oldest) kept[id] = std::move(stamp);
    }
    shipped_ = std::move(kept);
    // Conversations of pruned orders go too, but claims still in flight keep theirs.
    for (auto it = confirmed_for_.begin(); it != confirmed_for_.end();)
        it = shipped_.contains(it->first) || in_flight_.count(it->first) ? std::next(it) : confirmed_for_.erase(it);
}

}  // namespace sh::ship
