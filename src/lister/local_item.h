#pragma once
// One entry of the local item list (LocalItem) and the readings its writers
// share: the normalisation into the fourteen keys, the lenient number rule
// and the mapping of the marketplace's online status labels.
//
// Threads: pure functions of their arguments; any thread.
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record_view.h"

namespace sh::lister {

// An entry that is neither a record nor an empty value (the host's
// AttributeError: it has no fields to read).
struct NotARecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number kept, true/false as 1/0, a text holding a decimal number as that
// number; anything else, and any result that is not finite (an integer too
// large for a double among them), gives `dflt`.
double lenient_number(const Json& v, double dflt = 0.0);

// One normalised entry: the fourteen LocalItem keys, texts trimmed (never
// empty where a fallback is named), numbers finite.
struct LocalItem {
    std::string item_id, title, desc, account_id, account_name;
    double price = 0.0;
    std::string status = "UNKNOWN", image_url, source = "manual", note;
    double added_at = 0.0, checked_at = 0.0;
    bool online = false;
    std::string last_error;
};

// The fourteen keys in their order, each with its kind and its reading: a
// text trimmed, its fallback when that leaves nothing; a number by the
// lenient rule, `added_at` defaulting to the time of the read; a truth value.
struct LocalItemField {
    std::string_view key{};
    std::string LocalItem::*text = nullptr;
    std::string_view fallback{};
    double LocalItem::*number = nullptr;
    bool defaults_to_now = false;
    bool LocalItem::*flag = nullptr;
    bool repeats = false;  // a text many entries share (owner, status, source, error)
};
std::span<const LocalItemField> local_item_fields();
// Their keys, in the same order: the names to view a stored entry with.
MemberNames local_item_names();

// The entry a record (viewed with local_item_names()) normalises to; `now`
// stands in for a missing added_at. The one normalisation of an entry:
// every reader and writer of the list, in the core and the binding, uses it.
LocalItem read_local_item(const RecordView& record, double now);
// The same of a Json value: an empty value counts as an empty record;
// anything else that is not a record throws NotARecordError.
LocalItem local_item_of(const Json& it, double now);
// An entry whose fields were set by a change, normalised again as a record
// of those values would be.
void renormalize(LocalItem& item, double now);
Json to_json(const LocalItem& item);

// The fourteen LocalItem keys in their order (local_item_of as Json).
Json normalize_item(const Json& it, double now);

// The local status (one of ITEM_STATUS) of an online row's status: a text,
// an integer or null.
std::string online_status_to_local(const Json& status);
// The same of a member read in place (absent reads as "").
std::string online_status_to_local(const MemberRead& status);

}  // namespace sh::lister
