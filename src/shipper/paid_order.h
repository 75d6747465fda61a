#pragma once
// One paid order after its start line: identification (the message, the
// certain lookups, the bounded wait for the buyer's item context, the
// labelled guess), the delivery plan, the guards (no usable rule or the
// seller's manual mode, item not on sale, black list, hold, the switched-off
// chat sending, an incomplete rule, no conversation), the content, the
// sending, and the completion (platform confirmation, bookkeeping, sold-out
// handling, the success notice).
//
// The payment is claimed on the account's delivery record after the hold and
// before the paid reply: a second shipper of the account (a rebuilt slot, a
// second process) that gets the same reminder meanwhile sends nothing, and a
// guard that stops the delivery afterwards sets the claim back to held. The
// first write of the handling takes its reminder's arrival off the record.
//
// Every exit writes a log line; every exit but the black list and the
// switched-off chat sending also sends a notice, and so does a failure that
// escapes the steps before the sending: the seller then hears of the paid
// order before the exception leaves for the caller. Once the content has
// reached the buyer (the _last_ship stamp), nothing reports the order as
// unsent: each later step has its own guard and a failing one is a warning.
//
// Threads: runs wholly on the caller's thread (the account's order worker, or
// a host thread without the GIL) and blocks it through the waits, the pauses
// between messages and the gateway calls. One PaidOrder is one handling; it
// keeps nothing once run() returns. The pauses run on the core's clock and
// end early when the exit hook runs.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shipper/delivery_record.h"

namespace sh::ship {

class Shipper;

// A pause of the handling on the core's clock; it ends early, and answers
// true, once the exit hook has run.
bool paid_pause(double seconds);

class PaidOrder {
public:
    // arrival: the reminder's arrival on the record, if it was noted there.
    PaidOrder(Shipper& shipper, std::string_view user_id, std::string_view cid, std::string_view raw_text,
              const std::optional<Arrival>& arrival = std::nullopt);
    // The handling from the configuration read to the success notice. Throws
    // what the steps before the sending let escape (after the notice).
    void run();

private:
    // The steps in their order; a bool step answers false when the handling ended there.
    void identify();
    bool no_rule_exit();
    bool guards();        // the item on sale, the black list, the hold
    bool claim();         // the payment claimed on the record
    bool later_guards();  // the paid reply, the chat sending, the rule, the conversation
    bool materialize_content();
    bool send_content();
    void complete();

    void take_down_sold_out();
    // The exit for a conversation whose delivery is on record already (or
    // when the record cannot say): held, with a notice that says why.
    bool refuse_delivery(const std::string& why);
    std::string redelivery_text(const PaidEntry& earlier) const;
    static std::string unavailable_text(const RecordUnavailable& e);
    // The payment's entry in the delivery record, at each exit and each
    // stage of the delivery; a record that cannot be written is a warning.
    // `left_to_seller`: the handling stopped with a notice asking the seller
    // to deliver by hand (the entry's manual_since).
    void remember(PaidState state, bool left_to_seller = false);
    void advance(PaidState state, const std::string& keys = "", bool noticed = false);
    const std::string& buyer();
    // The failure notice, labelled at the moment it goes out.
    void ship_fail(const std::string& text);
    // The order record of an exit; price, cost and units as the exit gives them.
    void record(const Json& item, const std::string& desc, const Json& price, const Json& cost, const Json& units,
                bool held);
    void record_with_rule_values(bool held);
    void raise_counter(const char* name);
    std::string item_text() const;  // the plan's item id as text, "" for none
    std::string item_or_dash() const;

    Shipper& s_;
    const std::string user_id_, cid_, raw_text_;
    const double paid_ts_;
    std::optional<Arrival> arrival_;    // until the first write of the handling takes it off
    std::optional<std::string> buyer_;  // asked once, when first needed

    // working values
    Json features_ = Json::object();
    std::optional<std::string> resolved_id_;
    std::string how_ = "消息原文";
    bool guessing_ = false;
    bool claimed_ = false;  // the record claim was had
    Json plan_ = Json::object();
    std::string rule_desc_;
    Json item_id_;  // text or null
    Json units_ = 1, price_ = 0.0, cost_ = 0.0;
    Json mat_ = Json::object();
};

}  // namespace sh::ship
