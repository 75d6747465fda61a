#pragma once
// Which items still need a shipping decision: those in the local item list
// (listing.my_items) or just published by the listing engine that no enabled
// rule covers and that are not declared manual. Read-only.
//
// PendingItem: item_id, title, account_id, account_name, status, added_at,
// source (collect_items), plus source_label, mode and, for manual items,
// set_at (pending). PendingReport: count, pending, manual, rule_item_ids,
// total_items.
#include <string>
#include <vector>

#include "base/json.h"
#include "host/config_store.h"

namespace sh::ship_book {

// The listing engine's recent publish results (PublishedItem records:
// item_id, title, account_id, account_name, ts), newest first. May throw.
class PublishedItemsSource {
public:
    virtual ~PublishedItemsSource() = default;
    virtual Json recent_published_items() = 0;
};

// The display label of each item source.
const Json& source_labels();

// Item id -> PendingItem (first seven fields), local items first (a later
// local element with the same id replaces the earlier one in its place), then
// published items not in the local list. `lister` may be null.
Json collect_items(host::ConfigStore& store, PublishedItemsSource* lister);
Json pending(host::ConfigStore& store, PublishedItemsSource* lister);
std::vector<std::string> pending_ids(host::ConfigStore& store, PublishedItemsSource* lister);

}  // namespace sh::ship_book
