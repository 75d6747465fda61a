// The record of platform confirmations, one lock around every member.
#include "shipper/confirm_book.h"

namespace sh::ship {

Json ConfirmBook::shipped_orders() const {
    std::lock_guard lock(mutex_);
    return shipped_;
}

void ConfirmBook::set_shipped_orders(Json orders) {
    std::lock_guard lock(mutex_);
    shipped_ = orders.is_object() ? std::move(orders) : Json::object();
}

std::optional<Json> ConfirmBook::last_resolved_order() const {
    std::lock_guard lock(mutex_);
    return last_resolved_;
}

void ConfirmBook::set_last_resolved_order(std::optional<Json> row) {
    std::lock_guard lock(mutex_);
    last_resolved_ = std::move(row);
}

double ConfirmBook::last_paid_amount() const {
    std::lock_guard lock(mutex_);
    return last_paid_amount_;
}

void ConfirmBook::set_last_paid_amount(double amount) {
    std::lock_guard lock(mutex_);
    last_paid_amount_ = amount;
}

bool ConfirmBook::confirmed_or_in_flight(const std::string& order_id) const {
    std::lock_guard lock(mutex_);
    return shipped_.contains(order_id) || in_flight_.count(order_id) > 0;
}

bool ConfirmBook::claim(const std::string& order_id) {
    std::lock_guard lock(mutex_);
    if (shipped_.contains(order_id) || in_flight_.count(order_id) > 0) return false;
    in_flight_.insert(order_id);
    return true;
}

void ConfirmBook::release(const std::string& order_id) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(order_id);
}

void ConfirmBook::confirmed(const std::string& order_id, double when, std::optional<double> paid_amount) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(order_id);
    shipped_[order_id] = when;
    if (paid_amount) last_paid_amount_ = *paid_amount;
}

}  // namespace sh::ship
