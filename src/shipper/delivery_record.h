#pragma once
// The account's record of recent paid reminders and what became of them, on
// disk under the base directory (data/ship_record/<account>.json), so that a
// rebuilt shipper, a second shipper of the account or a restarted host still
// knows them.
//
// One entry per conversation (the key of the paid de-duplication): the item,
// the buyer's marketplace id when it was known, when, how far the handling
// got, the masked card keys drawn, the order the platform confirmation
// matched to it and how that confirmation ended, the further payments of the
// conversation (reminders dropped as repeats of the entry's payment that were
// neither its companion nor a re-push), and its writer (the process,
// proc::ProcessStamp). The stages:
//   waiting   a reminder arrived and waits in the account's queue or is being
//             identified; nothing went out
//   held      the handling stopped before anything went out
//   claimed   this payment is being delivered (before the paid reply): no
//             delivery yet, but no second shipper starts one
//   drawing   the content was being prepared (card keys may have left the stock)
//   drawn     prepared, perhaps not all sent
//   sent      every content segment went out
//   unreadable the record's bytes for this conversation were damaged: it
//             counts as delivered, since nobody can say it was not
// Reminders that arrived and were not taken up yet sit in the entry's
// `arrivals`, each with its writer.
//
// Within kRedeliveryWindow a conversation with a delivery on record gets no
// second one, whatever the delivery type; a claim whose writer still runs
// means "being delivered now". A payment left unmatched, and every further
// payment, tells the order resolution that an item-only match may be that
// one's.
//
// Work cut off: what a writer that is gone began and did not finish - a
// reminder that never got past the queue or identification, a claim, a
// delivery stopped between the draw and the last segment, a delivered order
// whose platform confirmation neither ended nor was switched off. A
// reminder that another shipper of the account took up, settled or reported
// as well (its own copy of the push: the same message id however late, or
// within seconds) is no work cut off. take_cut_off() hands it over to this
// process once.
//
// Every change is made under an flock on the record's lock file (two host
// processes on one base directory take turns; the wait is bounded), reads
// the file anew, and replaces it atomically and durably. Entries older than
// the retention the caller gives are dropped at each change. A damaged file
// is set aside and what could be read of it is written back at once; the
// conversations named in its unreadable bytes come back `unreadable`.
//
// Threads: any thread; the lock is taken per call and never held across a
// call out (the retention and the file's path are asked before it is taken).
// Failures (lock not had in time, file system) throw RecordUnavailable.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process_stamp.h"

namespace sh::ship {

inline constexpr double kRedeliveryWindow = 3600;  // seconds
inline constexpr std::chrono::milliseconds kRecordLockWait{3000};
inline constexpr size_t kHandledIdsKept = 32;

struct RecordUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class PaidState { waiting, held, claimed, drawing, drawn, sent, unreadable };

// How the platform confirmation of a sent entry stands.
enum class ConfirmState {
    pending,  // not ended yet (running, deferred, or cut off)
    ended,    // confirmed, or its failure notice went out
    off,      // switched off when the goods went out
};

// One reminder that arrived and was not taken up yet.
struct Arrival {
    double ts = 0;  // epoch seconds of the arrival
    proc::ProcessStamp writer = proc::this_process();
    // The push's message id, "" when it carried none. Every shipper of the
    // account gets one push under one id, so two ids tell copies from two
    // pushes whatever their times.
    std::string message_id{};

    bool operator==(const Arrival&) const = default;
};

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
    std::string order_id;                              // the order confirmed for this payment, "" none yet
    std::string keys;                                  // the masked card keys drawn, ", "-joined
    std::vector<FurtherPayment> further;               // kept when the entry is replaced
    proc::ProcessStamp writer = proc::this_process();  // who wrote the stage
    ConfirmState confirm = ConfirmState::pending;
    bool noticed = false;  // the seller was told how it ended (its failure, or its cut-off)
    std::vector<Arrival> arrivals{};
    // When the seller was told to see to a payment of the conversation by
    // hand (a reminder or a claim cut off before anything was prepared, a
    // handling that stopped past its claim with such a notice); 0 for never. Within kRedeliveryWindow of it nothing
    // more is sent automatically: the seller may be delivering it.
    double manual_since = 0;
    // The arrival this entry's handling took up (its epoch seconds), 0 when
    // none is known: a reminder that came with it is its companion or copy.
    double taken_ts = 0;
    std::string taken_message_id{};  // that arrival's message id, "" when unknown
    // The message ids of the conversation's pushes that a shipper took up,
    // settled as a repeat (a companion, a re-push, a further payment told)
    // or reported: another writer's copy of one of them is no work cut off,
    // however late it came. The newest kHandledIdsKept.
    std::vector<std::string> handled_ids{};

    // A delivery is on record: something was (or was being) prepared or sent,
    // or nobody can say it was not.
    bool delivered() const {
        return state == PaidState::drawing || state == PaidState::drawn || state == PaidState::sent ||
               state == PaidState::unreadable;
    }
    // No second delivery may start within the window: a delivery on record,
    // or a claim whose writer still runs.
    bool blocks() const;
    // Whether a delivery handled at `ts` must not start: blocks() within
    // kRedeliveryWindow of the entry, or the seller told to deliver by hand
    // within it.
    bool blocks_at(double ts) const;
    // Its handling runs now, in a process that still runs: claimed or
    // delivering, not ended with a notice.
    bool under_way() const;
};

const char* state_name(PaidState state);

// One piece of work cut off, as take_cut_off hands it over.
struct CutOff {
    enum class Kind {
        waiting,      // a reminder that never got past the queue or identification
        claimed,      // claimed, nothing prepared yet
        preparing,    // drawing or drawn: the buyer may have nothing, or a part
        unconfirmed,  // sent; the platform confirmation did not end
        damaged,      // unreadable, and its legible part says its confirmation had not ended
    };
    Kind kind = Kind::waiting;
    PaidEntry entry;   // as it stood before the hand-over
    double since = 0;  // waiting: when the reminder arrived; else the entry's ts
};

class DeliveryRecord {
public:
    // file(): the record's path now (the base directory may change);
    // keep(): the seconds an entry is kept, at least kRedeliveryWindow.
    DeliveryRecord(std::function<std::filesystem::path()> file, std::function<double()> keep);

    // The entries younger than the retention.
    std::vector<PaidEntry> entries() const;

    // A reminder of the conversation arrived (an entry `waiting` when the
    // conversation has none; `item_id` names the item its text holds, if any).
    void arrived(const std::string& conversation, const Arrival& arrival, const std::string& item_id = "");
    // The reminder that arrived so was taken up without an entry of its own
    // (dropped as a repeat): it leaves the conversation's arrivals.
    void settle(const std::string& conversation, const Arrival& arrival);

    // Under the lock: when the conversation's entry blocks a delivery and is
    // younger than kRedeliveryWindow, that entry (nothing changes: the
    // caller settles its arrival once it has told the seller); otherwise
    // `entry` replaces the conversation's, `settles` leaves the arrivals and
    // nothing is returned.
    std::optional<PaidEntry> claim_delivery(const PaidEntry& entry, const std::optional<Arrival>& settles = {});
    // Replaces the conversation's entry; a held entry leaves another
    // payment's delivery younger than kRedeliveryWindow in place, and
    // another writer's running claim too. `settles` leaves the arrivals.
    void put(const PaidEntry& entry, const std::optional<Arrival>& settles = {});
    // The conversation's entry, when it is the one stamped `ts`, moves to
    // `state`; `noticed`: its handling ended there and the seller was told
    // (no delivery under way, nothing left to report as cut off).
    void advance(const std::string& conversation, double ts, PaidState state, const std::string& keys = "",
                 bool noticed = false);
    // The confirmed order of the conversation's latest payment.
    void matched(const std::string& conversation, const std::string& order_id);
    // The platform confirmation of the payment stamped `ts` came to `state`.
    void confirm_ended(const std::string& conversation, double ts, ConfirmState state);
    // A further payment of the conversation; a conversation without an entry
    // gets a held one for it.
    void further_payment(const std::string& conversation, const FurtherPayment& payment);

    // The work cut off of writers that are gone, handed over to this process:
    // arrivals leave (an entry left only `waiting` becomes `held`; copies of
    // one push from several writers are handed over once, and none when
    // another shipper took the conversation up), a claim becomes `held`
    // (both: to be delivered by hand, manual_since), a preparing entry
    // younger than kRedeliveryWindow is marked noticed, an unconfirmed
    // one is this process's to finish (its writer), and an unreadable one
    // whose legible part names a confirmation not ended is handed over to be
    // seen to by hand (nobody can say how far it got). Each is handed over
    // once; the caller reports them.
    // Without a record file nothing is created.
    std::vector<CutOff> take_cut_off();
    // One arrival of a live writer given up (its reminder will not be
    // handled): handed over as above (to be delivered by hand), if it is
    // still on record.
    std::optional<CutOff> give_up(const std::string& conversation, const Arrival& arrival);

    // data/ship_record/<account>.json under `base`; the account id is kept
    // to [0-9A-Za-z_-], anything else percent-encoded ("_" for none), so no
    // id names a path outside the folder.
    static std::filesystem::path file_for(const std::string& base, const std::string& account_id);

private:
    using Entries = std::map<std::string, PaidEntry>;
    // The file's entries younger than `oldest`; a damaged file is set aside
    // and its readable part written back before this returns.
    Entries load(const std::filesystem::path& file, double oldest) const;
    void change(const std::function<bool(Entries&)>& fn);
    double oldest() const;

    std::function<std::filesystem::path()> file_;
    std::function<double()> keep_;
};

}  // namespace sh::ship
