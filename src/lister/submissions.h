#pragma once
// The task submissions: one request in, one queued task out (or a refusal
// record {"error": text} and no task). They never contact the marketplace,
// never write the configuration and log nothing. Configuration (the master
// switch, max_per_task, the local item list) is read before the engine lock;
// the targets are stored with the task before its id is queued.
//
// Threads: any thread, several at once, GIL released. `make` (optional)
// builds each new target from its fields, for callers that keep their own
// object per target (it is called before any lock is taken).
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "lister/tasks.h"

namespace sh::lister {

class Lister;

using TargetMaker = std::function<TargetPtr(Json value)>;

// [{account_id, account_name}], ids trimmed, empty ones dropped, repeats kept.
Json norm_accounts(const Json& accounts);

// max_per_task as a count: absent, empty, zero or negative gives 50; a text
// or value that is no whole number throws std::invalid_argument (or
// std::overflow_error).
std::int64_t max_per_task(const Json& value);

Json submit_publish(Lister& lister, const Json& tpl, const Json& accounts, const std::string& title_override,
                    const TargetMaker& make = {});
// `items`: the caller's records, each with its own host object; the kept
// ones are the targets as they are.
Json submit_offshelf(Lister& lister, const std::vector<TargetPtr>& items);
Json submit_offshelf_from_list(Lister& lister, const Json& item_ids, const std::string& account_id);
Json submit_edit_price(Lister& lister, const Json& items);
Json submit_edit_price_from_list(Lister& lister, const Json& changes, const std::string& account_id);
Json submit_copy(Lister& lister, const Json& src_item_id, const Json& tpl, const Json& accounts,
                 const TargetMaker& make = {});

}  // namespace sh::lister
