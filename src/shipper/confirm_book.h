#pragma once
// The shipper's record of platform shipping confirmations: which orders it
// has confirmed (order id -> epoch seconds), which it is confirming right now,
// the pending-order row the latest resolution picked, and the amount paid for
// the order of the latest confirmation.
//
// Threads: the account's order worker and the shipper's deferred retry
// threads share it; every member takes the one lock, which is never held
// across a gateway call (claim an order, call, then confirm or release).
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"

namespace sh::ship {

class ConfirmBook {
public:
    // {order id: epoch seconds}, a copy.
    Json shipped_orders() const;
    void set_shipped_orders(Json orders);  // the host may replace it whole
    std::optional<Json> last_resolved_order() const;
    void set_last_resolved_order(std::optional<Json> row);
    double last_paid_amount() const;
    void set_last_paid_amount(double amount);

    // Confirmed already, or being confirmed by another thread.
    bool confirmed_or_in_flight(const std::string& order_id) const;
    // True when this caller may confirm the order now (neither confirmed nor
    // in flight); it is then in flight until confirmed() or released().
    bool claim(const std::string& order_id);
    void release(const std::string& order_id);
    void confirmed(const std::string& order_id, double when, std::optional<double> paid_amount);

private:
    mutable std::mutex mutex_;
    Json shipped_ = Json::object();
    std::set<std::string> in_flight_;
    std::optional<Json> last_resolved_;
    double last_paid_amount_ = 0.0;
};

}  // namespace sh::ship
