#pragma once
// The account's record of recent paid reminders and what became of them, on
// disk under the base directory (data/ship_record/<account>.json), so that a
// rebuilt shipper or a restarted host still knows them.
//
// One entry per conversation (the key of the paid de-duplication): the item,
// the buyer's marketplace id when it was known, when, how far the delivery
// got (held: nothing went out; drawing: the content was being prepared;
// drawn: prepared, perhaps not all sent; sent), the masked card keys drawn,
// the order the platform confirmation matched to it, and the further
// payments of the conversation (reminders dropped as repeats of the entry's
// payment that were neither its companion nor a re-push). Within
// kRedeliveryWindow a conversation with a delivery on record gets no second
// one, whatever the delivery type; a payment left unmatched, and every
// further payment, tells the order resolution that an item-only match may be
// that one's.
//
// Every change is made under an flock on the record's lock file (two host
// processes on one base directory take turns; the wait is bounded), reads
// the file anew, and replaces it atomically and durably. Entries older than
// the retention the caller gives are dropped at each change. An unreadable
// file is set aside and the record starts empty.
//
// Threads: any thread; the lock is taken per call and never held across a
// call out. Failures (lock not had in time, file system) throw
// RecordUnavailable.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace sh::ship {

inline constexpr double kRedeliveryWindow = 3600;  // seconds
inline constexpr std::chrono::milliseconds kRecordLockWait{3000};

struct RecordUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class PaidState { held, drawing, drawn, sent };

// A further payment of a conversation: when it was dropped, and the item its
// reminder named ("" when none: it may be any item's). No order is ever
// matched to it; it stays until the retention drops it.
struct FurtherPayment {
    double ts = 0;
    std::string item_id;
};

struct PaidEntry {
    std::string conversation;
    std::string item_id;
    std::string buyer_id;  // "" when unknown
    double ts = 0;         // epoch seconds of the handling
    PaidState state = PaidState::held;
    std::string order_id;  // the order confirmed for this payment, "" none yet
    std::string keys;      // the masked card keys drawn, ", "-joined
    std::vector<FurtherPayment> further;  // kept when the entry is replaced

    // A delivery is on record: something was (or was being) prepared or sent.
    bool delivered() const { return state != PaidState::held; }
};

const char* state_name(PaidState state);

class DeliveryRecord {
public:
    // file(): the record's path now (the base directory may change);
    // keep(): the seconds an entry is kept, at least kRedeliveryWindow.
    DeliveryRecord(std::function<std::filesystem::path()> file, std::function<double()> keep);

    // The entries younger than the retention.
    std::vector<PaidEntry> entries() const;
    // Under the lock: when the conversation has a delivery on record younger
    // than kRedeliveryWindow, that entry (nothing changes); otherwise `entry`
    // replaces the conversation's and nothing is returned.
    std::optional<PaidEntry> claim_delivery(const PaidEntry& entry);
    // Replaces the conversation's entry; a held entry leaves another
    // payment's delivery younger than kRedeliveryWindow in place.
    void put(const PaidEntry& entry);
    // The conversation's entry, when it is the one stamped `ts`, moves to `state`.
    void advance(const std::string& conversation, double ts, PaidState state, const std::string& keys = "");
    // The confirmed order of the conversation's latest payment.
    void matched(const std::string& conversation, const std::string& order_id);
    // A further payment of the conversation; a conversation without an entry
    // gets a held one for it.
    void further_payment(const std::string& conversation, const FurtherPayment& payment);

    // data/ship_record/<account>.json under `base`; the account id is kept
    // to [0-9A-Za-z_-], anything else percent-encoded ("_" for none), so no
    // id names a path outside the folder.
    static std::filesystem::path file_for(const std::string& base, const std::string& account_id);

private:
    using Entries = std::map<std::string, PaidEntry>;
    Entries load(const std::filesystem::path& file) const;
    void change(const std::function<bool(Entries&)>& fn);

    std::function<std::filesystem::path()> file_;
    std::function<double()> keep_;
};

}  // namespace sh::ship
