#pragma once
// An account's on-sale list as the marketplace gives it, with the account
// attached to every row (OnlineItemRow), and its merge into the local item
// list (SyncResult).
//
// The merge reads the marketplace and the account directory first, then,
// under the item-list lock, applies its changes by item id to the list as it
// stands and saves once, so that entries added or changed meanwhile by other
// writers are kept. Of an id stored twice it works on the first entry, the
// one the save keeps. Items are marked missing or orphaned only when the
// online list is known to be whole: handed-over rows count as whole; an own
// read counts only when the client read to the end of the list.
//
// Threads: any thread, without the GIL (the provider, the gateway and the
// configuration store are called); no lock of the Lister is taken.
#include <string>

#include "base/json.h"
#include "lister/lister.h"

namespace sh::lister {

// OnlinePage, or {"error": text}.
Json list_my_items(Lister&, const std::string& account_id, const Json& page, const Json& page_size);

// OnlineList, or {"error": text}, with whether it holds the whole list.
struct OnlineRead {
    Json result;
    bool complete = false;
};
OnlineRead read_all_my_items(Lister&, const std::string& account_id, const Json& limit);
inline Json list_all_my_items(Lister& l, const std::string& account_id, const Json& limit) {
    return read_all_my_items(l, account_id, limit).result;
}

// The merge of `rows` (OnlineItemRow records) into the local list. `complete`
// false: nothing is marked missing or orphaned.
Json merge_online(Lister&, const std::string& account_id, const Json& rows, bool complete);

// SyncResult, or {"error": text}. `online_items` null: the list is read here
// through read_all_my_items with `limit`.
Json sync_from_online(Lister&, const std::string& account_id, const Json& limit, const Json& online_items);

}  // namespace sh::lister
