#pragma once
// Description fetching: the details of chosen local items read one after
// another, paused between them, and their description, title, price, last
// error and check time patched into the local list by item id under the
// item-list lock in one save at the end. Entries removed meanwhile stay
// removed; entries added or changed meanwhile keep their other fields. Of an
// id stored twice the first entry, the one the save keeps, is read and
// patched.
//
// Threads: any thread, without the GIL; blocks its caller for the whole run
// (up to 200 details, paused on the core clock). No lock is held while the
// provider or the gateway is called.
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"
#include "lister/lister.h"

namespace sh::lister {

// DescFetchResult. `item_ids` null or empty: the automatic choice. `limit`
// and `interval` that are no finite numbers take their defaults (30, 0.6).
// A list that cannot be read (at the start or for the patch) is left as it
// is, and the answer is {"error": "读取本地商品清单失败：..."}.
Json fetch_desc(Lister&, const Json& item_ids, const std::string& account_id, const Json& limit, const Json& interval);

// The cap of one run: the whole part of `limit` (30 when it is missing, zero
// or no finite number), then 1 to 200.
std::int64_t desc_fetch_limit(const Json& limit);
// The pause between two items in seconds: 0.6 when `interval` is missing or
// no finite number; 0 or less means none.
double desc_fetch_interval(const Json& interval);

// The first usable value (not null, not "", not []) of the names, each looked
// up in the detail and then in its "trackParams" record; null when none.
Json pick_detail_field(const Json& info, const std::vector<std::string>& names);

}  // namespace sh::lister
