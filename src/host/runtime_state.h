#pragma once
// The host's per-account runtime state: the counters, health and logs that the
// admin user interface shows. One object per account, built by the account
// hub. Values are stored as given: callers compute increments themselves, so
// a read-then-write (counter_plus_one) is not atomic against another writer
// of the same counter.
//
// Threads: written by the account's live client and shipper from their own
// threads at once; the state does its own locking. Callers hold neither the
// GIL nor a core lock; the Python adapter takes the GIL for each call alone.
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/event_store.h"

namespace sh::host {

// One automatic reply that went out.
struct ReplyLogEntry {
    double ts = 0;          // epoch seconds, taken just before the send
    std::string sender_id;  // the buyer's user id
    std::string cid;        // the conversation id
    std::string type;       // the reply's type label ("ai", "关键词", …)
    std::string rule;       // the rule that produced it
    std::string content;    // the buyer's text
    std::string reply;      // the answer as sent
    std::string item_id;    // "" when the item is not known
};

// One paid order, shipped or held.
struct OrderLogEntry {
    double ts = 0;
    std::string user_id;  // the buyer key (a conversation number)
    std::string item_id;
    std::string desc;         // the shipping rule's description
    Json price, cost, units;  // as the shipping rule gives them
    bool held = false;
};

class RuntimeState {
public:
    virtual ~RuntimeState() = default;
    // Stores every member of `fields` (an object) as the named value, in order.
    virtual void update(const Json& fields) = 0;
    // The attribute `name` of the state (a counter, "user_nick", "connected",
    // …); null when the state has none or it is None.
    virtual Json attribute(std::string_view name) = 0;
    // A fresh map of the current values that belongs to the caller.
    virtual Json snapshot() = 0;
    virtual void add_reply_log(const ReplyLogEntry& entry) = 0;
    // update({counter: counter_plus_one(counter), …also's members}) as one
    // step where the state can make it one (the Python adapter holds the GIL
    // across the read and the write: one hand-over of the GIL, not two).
    virtual void count_up(std::string_view counter, const Json& also);
    virtual void add_order(const OrderLogEntry& entry) = 0;
    // From now on the state records its events into `store` under the
    // account. The store is the host's own object behind the handle; a state
    // that records no events ignores it.
    virtual void attach_store(const std::shared_ptr<EventStore>& store, std::string_view account_id,
                              std::string_view account_name) {}
};

// attribute(name) + 1 as the value to write back: an integer stays an
// integer, a float a float; a value that is not a number counts as 0.
Json counter_plus_one(RuntimeState& state, std::string_view name);

}  // namespace sh::host
