#pragma once
// The automatic-shipping object of one account.
//
// It takes the account's trade reminders (as the live client's order
// receiver), de-duplicates them, hands completed trades to the review queue
// and runs the paid-order path. It holds the host's services through the
// interfaces of src/host/ and the live client's operations as functions; the
// lister and the reviewer are looked up at every use (neighbours.h).
//
// Every paid reminder is on the account's delivery record from its arrival
// (on_order_arrived, on the connection thread) until its handling writes an
// entry of its own; when the account starts, the work of shippers that are
// gone and did not finish (delivery_record.h: work cut off) is reported, or,
// for an unconfirmed delivery, its confirmation resumed.
//
// Threads: the reminders arrive on the live client's order worker
// ("xianyu-orders"), one at a time, and so does the account's start; the
// arrivals on the connection thread; the deferred confirmation threads and the
// host's thread (attachments, reads of the state maps) run beside them. Every
// member is safe to call from any thread: the event stamps have their own
// plain lock (taken for the check-and-stamp only), the attachments and the
// other maps one lock of their own, never held across a call out. No member
// holds or takes the GIL itself; the host's callables take it for their call.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/config_store.h"
#include "host/notifier.h"
#include "host/runtime_state.h"
#include "host/safety_filter.h"
#include "ports/order_receiver.h"
#include "shipper/confirm_book.h"
#include "shipper/delivery_record.h"
#include "shipper/neighbours.h"
#include "shipper/order_events.h"
#include "shipper/paid_repeats.h"
#include "shipper/platform_confirm.h"

namespace sh::ship {

// send(cid, to_user_id, text): the live client's send_text; throws when it cannot send.
using SendText = std::function<void(std::string_view cid, std::string_view to_user_id, std::string_view text)>;
// send_image(cid, to_user_id, image): true once handed to the connection; throws when it cannot.
using SendImage = std::function<bool(std::string_view cid, std::string_view to_user_id, std::string_view image)>;
// The item id of the buyer's item context for a key ("" when it has none); may throw.
using UserItemProvider = std::function<std::string(std::string_view key)>;
// The buyer's marketplace user id for a key, as text ("" for none); may throw.
using BuyerProvider = std::function<std::string(std::string_view key)>;

struct ShipperServices {
    std::shared_ptr<host::ConfigStore> store;
    SendText send;
    std::shared_ptr<host::RuntimeState> state;  // may be null: no bookkeeping
    Neighbours neighbours;
    // The slot's account id, as the account manager hands it in; empty (a
    // shipper the host builds): the runtime state's `_account_id`.
    std::string account_id;
};

class Shipper final : public ports::OrderReceiver, public std::enable_shared_from_this<Shipper> {
public:
    explicit Shipper(ShipperServices services);

    // ---- collaborators, fixed at construction
    const std::shared_ptr<host::ConfigStore>& store() const { return services_.store; }
    const SendText& send() const { return services_.send; }
    const std::shared_ptr<host::RuntimeState>& state() const { return services_.state; }
    const Neighbours& neighbours() const { return services_.neighbours; }

    // ---- attachments (the account manager sets them before the first reminder)
    std::shared_ptr<host::SafetyFilter> safety() const;
    void set_safety(std::shared_ptr<host::SafetyFilter> filter);
    // nullopt: never assigned; an empty function: assigned none.
    std::optional<SendImage> send_image_fn() const;
    void set_send_image_fn(SendImage sender);
    void attach_user_item_provider(UserItemProvider provider);  // logs the attachment
    void attach_buyer_provider(BuyerProvider provider);         // logs the attachment
    UserItemProvider user_item_provider() const;
    BuyerProvider buyer_provider() const;

    // ---- memory (copies out, whole replacement in)
    EventStamps& handled() { return handled_; }
    std::map<std::string, double> last_ship() const;
    void set_last_ship(std::map<std::string, double> stamps);
    std::optional<double> last_ship_of(const std::string& user_id) const;
    void stamp_last_ship(const std::string& user_id, double when);
    std::string last_ident_note() const;
    void set_last_ident_note(std::string note);
    ConfirmBook& confirm_book() { return *confirm_book_; }
    // The account's durable record of recent paid reminders, shared with
    // every other shipper of the account on this base directory.
    DeliveryRecord& delivery_record() { return *record_; }
    // The platform confirmation of this shipper's orders (resolution, the
    // confirmation, the deferred retries), made at first use. Its links reach
    // this shipper weakly: a retry thread may outlive it. The shipper must be
    // owned by a shared_ptr.
    std::shared_ptr<PlatformConfirm> platform() const;

    // ---- lookups; none of them throws
    std::string label() const;       // the account's display name, "默认账号" without one
    std::string account_id() const;  // the given id, else the state's `_account_id`; "" when unknown
    // The account's gateway client now (the lister's provider), or null.
    std::shared_ptr<market::MarketApis> apis_now() const;
    std::shared_ptr<ListerPort> lister_safe() const;
    std::shared_ptr<market::MarketApis> apis_safe(std::string_view account_id) const;
    // The buyer's marketplace user id: the provider asked with cid, then user_id.
    std::string buyer_id(std::string_view user_id, std::string_view cid) const;

    // ---- order events
    // Catches nothing: what the paid-order path lets escape goes back to the caller.
    void on_order_event(std::string_view reminder, std::string_view user_id, std::string_view cid,
                        std::string_view raw_text) override;
    // A paid reminder goes on record as it arrives; never throws.
    void on_order_arrived(std::string_view reminder, std::string_view user_id, std::string_view cid,
                          std::string_view raw_text) override;
    // Reports the work cut off of shippers that are gone, and resumes their
    // unconfirmed confirmations; never throws.
    void on_account_start() override;
    // A paid reminder of the conversation that arrived and will not be
    // handled (`why` says why): reported as work cut off, and kept on record
    // as an unmatched payment. Never throws.
    void give_up_queued(std::string_view user_id, const std::string& why);
    // A reminder the client will not hand over after all (the account
    // stopped, or its login went to another seller). A paid one that repeats
    // a payment taken up here is settled as the repeat it is; any other is
    // given up as above - while the process exits it stays on record
    // instead, for the next start to report. Never throws.
    void on_order_dropped(std::string_view reminder, std::string_view user_id, std::string_view cid,
                          std::string_view raw_text, const std::string& why) override;
    // True when the event repeats one accepted less than `window` seconds ago.
    bool dedupe(std::string_view user_id, std::string_view sig, double window = EventStamps::kWindow);
    // The paid-order path: de-duplication and the start line here, then
    // continue_paid. A repeat within the hour that is no companion of the
    // accepted payment and no re-push is a further payment (paid_repeats.h):
    // on record and told to the seller. reminder: "" when not known.
    void on_paid(std::string_view user_id, std::string_view cid, std::string_view raw_text,
                 std::string_view reminder = {});
    // The hand-off of a completed trade to the review queue; never throws.
    void on_trade_success(std::string_view user_id, std::string_view cid, std::string_view raw_text);

    // ---- identification (identify.cpp); none of these throws
    // The item id of the buyer's item context, asked with user_id, then cid.
    std::optional<std::string> item_from_context(std::string_view user_id, std::string_view cid);
    // The certain sources: the buyer's item context, then the conversation
    // list (one fetch), where the paying conversation decides (identify.h).
    // On none, the notes of the failure are in last_ident_note().
    std::optional<std::string> recover_item_id(std::string_view user_id, std::string_view raw_text,
                                               std::string_view cid);
    // The only item of this account on sale in the local list, or none.
    std::optional<std::string> guess_item_id();
    // What the user should look at when identification fails ("" or parts ending in "。").
    std::string identify_diag(std::string_view user_id, std::string_view cid);
    // (on sale, status) by the local item list; an unknown item is on sale.
    std::pair<bool, std::string> check_item_online(std::string_view item_id);

    // ---- delivery helpers
    // One image segment through send_image_fn; throws std::runtime_error
    // without a sender or on a false answer, and passes the sender's own.
    void ship_image(std::string_view cid, std::string_view user_id, std::string_view image, std::string_view item_id);
    // Whether this paid order waits because an earlier delivery to the same
    // conversation may be unconfirmed. Throws what the store, the settings
    // (ConfigValueError) or the safety filter throw.
    bool should_hold(std::string_view user_id);

    // Every notice goes through here: a raising notifier costs the notice.
    void notify(const char* what, const std::function<void(host::Notifier&)>& call) const;

private:
    // The paid-order path after its start line (identification, plan, guards,
    // delivery). Runs on the caller's thread; catches what its steps say.
    void continue_paid(std::string_view user_id, std::string_view cid, std::string_view raw_text,
                       const std::optional<Arrival>& arrival);
    // The oldest arrival of the conversation not taken up yet (the worker
    // takes reminders in arrival order).
    std::optional<Arrival> take_arrival(const std::string& user_id);
    // One piece of work cut off: its notice, or its confirmation resumed.
    // `why`: what cut it off, for the notice of a reminder never handled.
    void report_cut_off(const CutOff& cut, const std::string& why = "");
    // A reminder dropped as a repeat of the conversation's accepted payment,
    // `age` seconds after it: off the record's arrivals, and told to the
    // seller when it is a further payment.
    void settle_repeat(const std::string& conversation, std::string_view raw_text, std::string_view reminder,
                       const std::optional<Arrival>& arrival, double now, double age);
    // A reminder dropped as a repeat that is a payment of its own.
    void further_payment(std::string_view user_id, std::string_view raw_text, double now, double age);

    ShipperServices services_;
    EventStamps handled_;
    PaidRepeats repeats_;
    std::shared_ptr<ConfirmBook> confirm_book_ = std::make_shared<ConfirmBook>();
    std::shared_ptr<DeliveryRecord> record_;
    mutable std::once_flag platform_once_;
    mutable std::shared_ptr<PlatformConfirm> platform_;

    mutable std::mutex fields_;  // the members below; never held across a call out
    std::shared_ptr<host::SafetyFilter> safety_;
    std::optional<SendImage> send_image_;
    UserItemProvider user_item_provider_;
    BuyerProvider buyer_provider_;
    std::map<std::string, double> last_ship_;
    std::string last_ident_note_;
    std::map<std::string, std::deque<Arrival>> arrivals_;  // conversation -> arrived, not yet taken up
    // The recorded buyers of confirmations resumed after a restart: the
    // client has forgotten them.
    std::map<std::string, std::string> resumed_buyers_;
};

}  // namespace sh::ship
