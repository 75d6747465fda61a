#pragma once
// Which sold order awaiting shipment a payment belongs to. The payment
// reminder names only the conversation (and, once identified, the item), and
// the platform's confirmation cannot be undone, so the resolution accepts
// only the single candidate of one ladder level (buyer + item, buyer, item)
// that was paid recently and is not confirmed or in flight already; every
// other outcome is no order and a note for people saying why. A late
// confirmation is preferred to a wrong one: it never picks the likeliest of
// several.
//
// Rows of another buyer never stand in for the buyer's own (the item level
// skips rows of a different known buyer) and rows of another item never for
// the item's (the buyer level skips rows of a different known item): a buyer
// who pays for an item whose earlier order of someone else is still pending
// waits for their own order to be listed.
//
// At every level an order this shipper confirmed for this conversation's
// payment means "already shipped"; one confirmed for another payment (a
// returning buyer's other conversation, while the list still shows it
// pending), or for one this shipper does not know, is no answer, and the
// payment waits for its own order. Payment
// times are the marketplace's: they are judged on its clock (the Date of its
// answers), not this machine's.
//
// Threads: the order worker and the retry threads resolve at the same time;
// the resolver keeps no state of its own, the book takes its own lock, and
// each resolution hands its chosen row back to its caller.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/config_store.h"
#include "market_apis/market_apis.h"
#include "shipper/confirm_book.h"
#include "shipper/delivery_record.h"

namespace sh::ship {

// What the confirmation needs of its shipper, taken explicitly. A retry
// thread keeps these until it ends, possibly after the shipper itself is
// gone: the callables hold what they use by shared or weak pointer, never by
// a plain pointer to their owner.
struct ShipperLinks {
    std::shared_ptr<host::ConfigStore> store;
    // The account's API client now (never cached: a replaced client is used
    // from the next call on); null when there is none. Must not throw.
    std::function<std::shared_ptr<market::MarketApis>()> apis_now;
    // The buyer's marketplace user id for (conversation number, conversation
    // id), "" when unknown. Must not throw.
    std::function<std::string(const std::string& user_id, const std::string& cid)> buyer_id;
    // The account's display label for notices. Must not throw.
    std::function<std::string()> label;
    // This account's recent paid reminders (the delivery record): whose
    // payment a listed order was confirmed for (also before a restart), and
    // the item level's doubts. Empty when none; throws RecordUnavailable
    // when the record cannot be read (the buyer levels then go by the book).
    std::function<std::vector<PaidEntry>()> payments;
    // Notes on the record that the conversation's payment got this order.
    // Must not throw.
    std::function<void(const std::string& user_id, const std::string& order_id)> matched;
    // The owner of these links, held by a retry thread for as long as it
    // runs, so that a shipper dropped meanwhile (a rebuilt slot) still
    // answers its client, buyer and label. May be empty or give null.
    std::function<std::shared_ptr<const void>()> keep_alive;
    // Notes on the record that the confirmation of the conversation's payment
    // stamped `paid_ts` has ended (confirmed, or its failure notice sent).
    // Must not throw; may be empty.
    std::function<void(const std::string& user_id, double paid_ts)> ended{};
};

// Seconds by which a payment time, read on this machine's clock (the
// marketplace's clock offset taken off), may come after the reminder was
// taken up and still count as paid before it: the offset is known to whole
// seconds only.
inline constexpr double kReminderClockSlack = 5.0;

// One sold order awaiting shipment. Only these fields of the marketplace's
// element are kept: the buyer's other personal data (name, phone, address)
// never leaves the answer.
struct PendingOrder {
    std::string order_id;  // never empty
    std::string item_id;
    std::string buyer_id;
    std::string buyer_nick;
    std::string status;
    std::string pay_time;          // as the marketplace writes it
    std::optional<double> pay_ts;  // epoch seconds; nothing when absent or unreadable
    double amount = 0.0;           // yuan actually paid; 0.0 when unknown

    // The record in the field order above (pay_ts null when unknown).
    Json to_json() const;
};

// Why the orders a resolution names could not be taken, for the seller's
// last notice.
enum class Unsure {
    none,
    buyer_unknown,      // an item-only match, the buyer's id unknown
    row_without_buyer,  // an item-only match of rows that name no buyer
    not_this_payment,   // confirmed for other payments, or paid after this reminder
};

struct Resolution {
    Resolution() = default;
    Resolution(std::string order, std::string why, std::optional<PendingOrder> row = std::nullopt)
        : order_id(std::move(order)), note(std::move(why)), chosen(std::move(row)) {}

    std::string order_id;                // non-empty only for the one certain order
    std::string note;                    // how it was found, or why none was
    std::optional<PendingOrder> chosen;  // the row behind order_id
    // The orders the seller should look at when the listed orders could not
    // be taken for this payment, and why.
    std::vector<std::string> candidates;
    Unsure unsure = Unsure::none;
    // Why the sold-order list could not be had ("" when it was).
    std::string fetch_error;
};

// One fetch of the sold orders awaiting shipment.
struct SoldList {
    std::vector<PendingOrder> pending;
    std::string why;          // why the list could not be had ("" when it was)
    double clock_offset = 0;  // the marketplace's clock minus this machine's, seconds
};

// A payment time "%Y-%m-%d %H:%M:%S" (one or two digits from month to
// second, any white space between date and time) read as local wall-clock
// time; nothing for a false value or anything unreadable, never 0.
std::optional<double> parse_order_time(const Json& s);
// The amount paid from a priceVO record: totalPrice when above 0, else
// auctionPrice times buyNum (at least 1), rounded to cents; 0.0 when unknown
// (also for amounts that are no finite number).
double order_amount(const Json& price_vo);
// The text fields of a row: "" for a false value, else its text form trimmed.
std::string row_text(const Json* v);

class OrderResolver {
public:
    OrderResolver(ShipperLinks links, std::shared_ptr<ConfirmBook> book);

    // ship.platform_confirm_window_minutes in seconds, never negative; 0 turns
    // the window off; 120 minutes when the setting cannot be read as a number.
    double ship_window_seconds() const;
    // The sold orders awaiting shipment, in the marketplace's order (first page
    // of 50); empty when there are none and when they cannot be fetched
    // (logged). A non-credential exception of the client passes.
    std::vector<PendingOrder> pending_orders() const;
    // As pending_orders, with why the list could not be had and the
    // marketplace's clock as its answer showed it.
    SoldList sold_list() const;
    // The ladder. Writes the book's last resolved order (null, then the row of
    // a unique hit) and hands the row back in the result as well. item_id and
    // cid: "" when unknown. Catches nothing.
    //
    // The item level matches on the item alone, for a buyer whose id is
    // unknown and for rows that name no buyer, so it takes its one candidate
    // only when nothing says it may be another payment's: not when the item
    // has more than one pending order, not when another conversation's paid
    // reminder of the item within the window is still without an order
    // (held, failed, or delivered and unconfirmed) or any conversation has a
    // further payment of the item on record (a repeat reminder that was a
    // second purchase), not when the candidate's buyer is one this account
    // served in another conversation or one the client knows as a chat
    // partner (whose conversation is another one), and not an order paid
    // after this payment's reminder was taken up (by more than
    // kReminderClockSlack, on the marketplace's clock): another buyer's,
    // whose own reminder may still wait behind this one. Each of these waits
    // for the retry and names its candidates.
    //
    // `settled` false (the first try, right after the delivery): reminders of
    // other payments queued behind this one are not on record yet, so an
    // item-level match waits for the retry.
    Resolution resolve_order_id(const std::string& user_id, const std::string& item_id, const std::string& cid,
                                bool settled = true) const;

    const ShipperLinks& links() const { return links_; }
    const std::shared_ptr<ConfirmBook>& book() const { return book_; }

private:
    ShipperLinks links_;
    std::shared_ptr<ConfirmBook> book_;
};

}  // namespace sh::ship
