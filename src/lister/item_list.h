#pragma once
// The local item list as stored: listing.my_items of the configuration. Every
// read normalises every entry anew (other writers store raw entries); every
// write replaces the whole list with normalised entries, unique by item id.
//
// The read-change-write operations (edit_items, patch_items) and every write
// hold the process-wide item-list lock (ports/item_list_lock.h), so no
// writer's edit is lost to another's. The changes they run under it must call
// no provider and no gateway.
//
// Threads: any thread, the GIL released (the store's adapter takes it for
// each call; the lock is waited on here).
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/json.h"
#include "host/config_store.h"

namespace sh::lister {

// The stored list, every entry normalised, in stored order (nothing dropped).
// A failing read of the section gives the empty list; an entry that is no
// record throws NotARecordError.
Json read_items(host::ConfigStore& store);

// `items` normalised, without entries whose id is empty or repeated (the
// first wins), written as the whole list; a failed write is logged ("保存商品
// 清单失败: ...") and the cleaned list returned all the same.
Json write_items(host::ConfigStore& store, const Json& items);

// Under the lock: read the list, apply `change` to it, write what it returns.
// Returns the list as written.
Json edit_items(host::ConfigStore& store, const std::function<Json(Json current)>& change);

// Under the lock: read the list anew and apply each patch to the first stored
// entry with its item id, if still there; entries added or removed meanwhile
// stay as they are. Returns the list as written.
using ItemPatches = std::unordered_map<std::string, std::function<void(Json& entry)>>;
Json patch_items(host::ConfigStore& store, const ItemPatches& patches);

}  // namespace sh::lister

namespace sh::lister {

// Under the lock: read the list and apply `change`; write only when it
// returns a list. Returns whether it wrote.
bool edit_items_if(host::ConfigStore& store, const std::function<std::optional<Json>(Json current)>& change);

}  // namespace sh::lister
