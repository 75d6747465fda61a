#pragma once
// The platform's shipping confirmation of a delivered order, and its deferred
// retry. After the content has gone out, the order that the resolution finds
// as the one certain match is confirmed as shipped without logistics (which
// the marketplace cannot undo). When the sold-order list has not caught up
// yet (no pending order, or none that matches), a thread "ship-retry" tries
// again PLATFORM_SHIP_RETRY_MAX times, PLATFORM_SHIP_RETRY_INTERVAL seconds
// apart, without holding up the order worker. Whatever cannot be confirmed
// ends in a ship_fail notice asking the seller to press "去发货" by hand; the
// content already sent is never taken back.
//
// Exactly one caller sends a given order's confirmation: ship_order claims
// the order in the book before the gateway call and settles the claim after
// the answer, and the resolution treats an order in flight like a confirmed
// one, so the order worker and a retry thread racing for one order send one
// request.
//
// A delivery record that cannot be read or is busy when the resolution needs
// it defers like an order not listed yet: the retry asks again, and its last
// notice says why nothing was confirmed.
//
// Each confirmation of a recorded payment (`paid_ts` given) notes on the
// record when it ends - confirmed, or its failure notice sent - so a process
// that dies before then leaves it to be resumed at the next start.
//
// Threads: confirm_platform_shipping runs on the account's order worker, the
// retry threads beside it; each retry thread holds the component until it
// ends. Their waits end when the exit hook runs (exit_event), each abandoned
// one named in a warning, and the exit hook waits for the running ones
// through the stop registry. Notices go through the process-wide notifier,
// guarded: a failing notifier costs only the notice.
#include <memory>
#include <string>

#include "base/background.h"
#include "shipper/confirm_book.h"
#include "shipper/order_resolution.h"

namespace sh::ship {

enum class PlatformShip {
    confirmed,  // confirmed on the platform, now or earlier by this shipper
    failed,     // nothing confirmed; a failure notice has gone out
    deferred,   // a retry thread has taken over (PLATFORM_SHIP_DEFERRED)
};

struct ConfirmOutcome {
    PlatformShip result = PlatformShip::failed;
    // Yuan paid for the order this call resolved; 0.0 when it resolved none
    // or the amount is unknown.
    double paid_amount = 0.0;
};

class PlatformConfirm : public std::enable_shared_from_this<PlatformConfirm> {
public:
    static std::shared_ptr<PlatformConfirm> create(ShipperLinks links, std::shared_ptr<ConfirmBook> book);
    ~PlatformConfirm();

    // Resets the book's last paid amount to 0.0, resolves, and on a unique hit
    // sets it to the amount of the row this very resolution chose (never one
    // another thread resolved meanwhile) before confirming; the outcome
    // carries the same amount. item_id and cid: "" when unknown. What the
    // resolution or the client throws passes (the book's amount then tells
    // whether an order had been resolved).
    // paid_ts: the record's stamp of the payment (0: none on record).
    ConfirmOutcome confirm_platform_shipping(const std::string& user_id, const std::string& item_id,
                                             const std::string& cid, double paid_ts = 0);
    // One confirmation of one order: true when confirmed (or when another
    // caller holds or has settled it already), false after a failure notice.
    bool ship_order(const std::string& order_id, const std::string& note, const std::string& user_id);
    // Starts the retry thread for one deferred order and returns at once.
    void schedule_platform_ship_retry(const std::string& user_id, const std::string& item_id, const std::string& cid,
                                      double paid_ts = 0);

    const OrderResolver& resolver() const { return resolver_; }
    ConfirmBook& book() const { return *resolver_.book(); }

    // Retry threads still running, and a bounded wait (real seconds) for
    // them all to end: for the exit hook and for tests.
    int retries_running() const;
    bool wait_retries_ended(double seconds) const;

private:
    class Retries;
    PlatformConfirm(ShipperLinks links, std::shared_ptr<ConfirmBook> book);
    void retry_body(const std::string& user_id, const std::string& item_id, const std::string& cid, double paid_ts);
    void ended(const std::string& user_id, double paid_ts) const;
    std::string label() const;
    void ship_fail(const std::string& text) const;

    OrderResolver resolver_;
    std::shared_ptr<Retries> retries_;
    bg::Registration registration_;
};

// The notice after the last deferred try, naming what was last found: the
// delivery record that could not be read, the reason the list could not be
// had, the orders seen and why none could be taken, or an order never listed.
// record_error: why the record could not be read at the last try ("" when it could).
std::string retry_end_text(const std::string& user_id, const Resolution& last, const std::string& record_error = "");

}  // namespace sh::ship
