#pragma once
// Whoever takes the account's trade reminders: the shipper, or any object
// the account manager attaches in its place. The client hands every reminder
// over on its serial order worker, so the call may take as long as the
// paid-order handling needs.
#include <string>
#include <string_view>

namespace sh::ports {

class OrderReceiver {
public:
    virtual ~OrderReceiver() = default;
    // reminder: the reminder text ("买家已付款", …); user_id and cid: the
    // conversation number of the trade; raw_text: the decoded push as JSON.
    // Returns once the work is done; failures leave as exceptions.
    virtual void on_order_event(std::string_view reminder, std::string_view user_id, std::string_view cid,
                                std::string_view raw_text) = 0;

    // The same reminder as it arrives, on the connection thread, before it
    // waits for its turn on the order worker: a receiver may note it, so that
    // work a kill cuts off in the queue leaves a trace. Must not throw and
    // must not wait long (the connection's reading waits meanwhile). The
    // default does nothing, so a receiver with only on_order_event works.
    virtual void on_order_arrived(std::string_view /*reminder*/, std::string_view /*user_id*/, std::string_view /*cid*/,
                                  std::string_view /*raw_text*/) {}

    // The account's connection starts: called on the order worker, before
    // the reminders that arrive after it. Must not throw. The default does
    // nothing.
    virtual void on_account_start() {}

    // A reminder handed over (on_order_arrived) that will not be handled:
    // the account was stopped before the order worker took it up, or the
    // reminder came to one seller's login and the account is now logged in
    // as another, so nothing may go out for it. `why` says so, for the seller.
    // Called on the order worker in the reminder's place. Must not throw.
    // The default does nothing.
    virtual void on_order_dropped(std::string_view /*reminder*/, std::string_view /*user_id*/, std::string_view /*cid*/,
                                  std::string_view /*raw_text*/, const std::string& /*why*/) {}
};

}  // namespace sh::ports
