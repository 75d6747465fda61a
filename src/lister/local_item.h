#pragma once
// One entry of the local item list (LocalItem) and the readings its writers
// share: the normalisation into the fourteen keys, the lenient number rule
// and the mapping of the marketplace's online status labels.
//
// Threads: pure functions of their arguments; any thread.
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace sh::lister {

// An entry that is neither a record nor an empty value (the host's
// AttributeError: it has no fields to read).
struct NotARecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number kept, true/false as 1/0, a text holding a decimal number as that
// number; anything else, and any result that is not finite, gives `dflt`.
double lenient_number(const Json& v, double dflt = 0.0);

// The fourteen LocalItem keys in their order; `now` stands in for a missing
// added_at. An empty value counts as an empty record; anything else that is
// not a record throws NotARecordError.
Json normalize_item(const Json& it, double now);

// The local status (one of ITEM_STATUS) of an online row's status: a text,
// an integer or null.
std::string online_status_to_local(const Json& status);

}  // namespace sh::lister
