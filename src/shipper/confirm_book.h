#pragma once
// The shipper's record of platform shipping confirmations: which orders it
// has confirmed (order id -> epoch seconds), which it is confirming right now
// (the in-flight set), the pending-order row the latest resolution picked,
// and the amount paid for the order of the latest confirmation.
//
// An order in flight counts like a confirmed one for every reader, so the
// order worker and a retry thread that resolve the same order never both
// send its confirmation: only the caller whose claim() succeeds calls the
// gateway, then settles the claim with confirmed() or release().
//
// Threads: the account's order worker, the shipper's deferred retry threads
// and the host share it; every member takes the one lock, which is never
// held across a gateway call.
#include <map>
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
    // The host may replace the record whole; it must be a record (else
    // std::invalid_argument, and nothing changes). The in-flight set stays.
    void set_shipped_orders(Json orders);
    // The row of the latest unique resolution, or nothing.
    std::optional<Json> last_resolved_order() const;
    void set_last_resolved_order(std::optional<Json> row);
    double last_paid_amount() const;
    void set_last_paid_amount(double amount);

    // Confirmed already, or being confirmed by another caller.
    bool confirmed_or_in_flight(const std::string& order_id) const;
    // The conversation whose payment the order was confirmed (or is being
    // confirmed) for by this shipper; "" when not known.
    std::string confirmed_for(const std::string& order_id) const;
    // True when this caller may confirm the order now (neither confirmed nor
    // in flight); it is then in flight until confirmed() or release().
    bool claim(const std::string& order_id, const std::string& conversation = "");
    // The claim ends without a confirmation (the gateway refused or failed).
    void release(const std::string& order_id);
    // The claim ends with the confirmation stamped at `when` (epoch seconds).
    // Past kShippedOrdersBound entries the record keeps only the stamps of
    // the last kShippedOrdersMaxAge seconds (and any the host stored that are
    // no number); the pruning happens under the same lock as the addition, so
    // no other caller's entry is lost.
    void confirmed(const std::string& order_id, double when);

private:
    mutable std::mutex mutex_;
    Json shipped_ = Json::object();
    std::set<std::string> in_flight_;
    std::map<std::string, std::string> confirmed_for_;  // order id -> conversation
    std::optional<Json> last_resolved_;
    double last_paid_amount_ = 0.0;
};

// Releases a claim that was not settled, whatever way the caller leaves.
class ClaimGuard {
public:
    ClaimGuard(ConfirmBook& book, std::string order_id) : book_(&book), order_id_(std::move(order_id)) {}
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;
    ~ClaimGuard() {
        if (book_) book_->release(order_id_);
    }
    void confirmed(double when) {
        book_->confirmed(order_id_, when);
        book_ = nullptr;
    }

private:
    ConfirmBook* book_;
    std::string order_id_;
};

}  // namespace sh::ship
