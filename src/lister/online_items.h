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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record_view.h"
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

// What the merge reads of one online row (an OnlineItemRow record): its id,
// title, image and the owner's name as their text forms (str(v or "")), the
// local status, and the price when the row says one.
struct OnlineRow {
    std::string item_id, title, account_name, status, image_url;
    std::optional<double> price;
};
// The members to view a row with, and the row read through such a view.
MemberNames online_row_names();
OnlineRow read_online_row(const RecordView& row);
// The record rows of a list of rows (anything else names no item).
std::vector<OnlineRow> online_rows_of(const Json& rows);

// A SyncResult with the list apart: `result` holds "items" (null) in its
// place, `items` the list, or `form` the list in the shelf's form when the
// shelf kept it; or the result alone (an error).
struct SyncOutcome {
    Json result;
    std::optional<LocalItems> items;
    WrittenForm form;
};
Json to_json(SyncOutcome outcome);

// The merge of `rows` (the record rows, in order) into the local list.
// `complete` false: nothing is marked missing or orphaned. An account list
// that cannot be read ({"error": "读取账号列表失败: ..."}) or a local list
// that cannot be read ({"error": "读取本地商品清单失败：..."}) leaves the
// local list as it is.
// `keep_form`: the caller hands the list on in the shelf's form when there is one.
// The rows are released once merged, before the list is written.
SyncOutcome merge_rows(Lister&, const std::string& account_id, std::vector<OnlineRow> rows, bool complete,
                       bool keep_form = false);
Json merge_online(Lister&, const std::string& account_id, const Json& rows, bool complete);

// SyncResult, or {"error": text}. `online_items` null/nothing: the list is
// read here through read_all_my_items with `limit`.
SyncOutcome sync_outcome(Lister&, const std::string& account_id, const Json& limit,
                         std::optional<std::vector<OnlineRow>> online_rows, bool keep_form = false);
Json sync_from_online(Lister&, const std::string& account_id, const Json& limit, const Json& online_items);

}  // namespace sh::lister
