/*
 * Reads an account's online listing through its market client, attaches the account to the rows,
 * and merges rows into the stored local item list. sync_outcome takes rows handed over or reads
 * them itself; merge_rows then indexes them by id, loads the account directory and changes the
 * list inside one edit_local_items callback. Ids seen online refresh or add entries, and when the
 * online list is whole, unseen entries may be marked offline. A failed online read, directory read
 * or local list read comes back as a result holding an error. The list travels beside the JSON
 * result until to_json joins the two.
 */
#include "lister/online_items.h"

#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/lenient.h"
#include "base/log.h"
#include "base/utf8.h"
#include "lister/account_directory.h"
#include "lister/item_list.h"
#include "lister/lister_constants.h"
#include "lister/local_item.h"
#include "lister/price_rule.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

constexpr size_t kErrorChars = 200;
constexpr std::string_view kReadFailed = "获取在售商品失败";
constexpr std::string_view kNothingOnSale = "该账号当前没有在售商品";
constexpr std::string_view kNotFoundOnline = "线上未找到该商品，可能已下架或删除";
constexpr std::string_view kDirectoryFailed = "读取账号列表失败: ";

// A failed read: the client's error cut to 200 characters, or the fallback
// for an empty answer or one without an error.
std::optional<Json> read_error(const Json& answer) {
    if (!lenient::is_present(answer) || !answer.is_object()) return Json{{"error", kReadFailed}};
    const Json* err = lenient::find_member(answer, "error");
    // A record whose error is missing or empty counts as a good read and gives nullopt; the
    // fallback text above is for answers that are empty or no record.
    if (!err || !lenient::is_present(*err)) return std::nullopt;
    return Json{{"error", std::string(utf8_prefix(lenient::host_text(*err), kErrorChars))}};
}

// The row has the same ten keys whatever the item lacks, because false-like members are replaced:
// a null price becomes an empty text, a null price_value 0, null tags an empty array.
Json row_of(const Json& item, const std::string& account_id, const std::string& account_name) {
    auto kept = [&](std::string_view key, Json fallback) {
        const Json* v = lenient::truthy_member(item, key);
        return v ? *v : fallback;
    };
    Json row = Json::object();
    row["account_id"] = account_id;
    row["account_name"] = account_name;
    row["item_id"] = lenient::member_text_if_truthy(item, "item_id");
    row["title"] = lenient::member_text_if_truthy(item, "title");
    row["price"] = kept("price", "");
    row["price_value"] = kept("price_value", 0);
    row["status"] = lenient::member_text_if_truthy(item, "status");
    row["status_code"] = lenient::member_text_if_truthy(item, "status_code");
    row["image_url"] = lenient::member_text_if_truthy(item, "image_url");
    row["tags"] = kept("tags", Json::array());
    return row;
}

Json rows_of(const Json& answer, const std::string& account_id, const std::string& account_name) {
    Json rows = Json::array();
    // Missing items, or items that are not an array, give no rows rather than an error.
    if (const Json* items = lenient::truthy_member(answer, "items"); items && items->is_array())
        for (const Json& item : *items) rows.push_back(row_of(item, account_id, account_name));
    return rows;
}

// The online price of a row when it says something: a readable price above 0.
// A 0, a missing or an unreadable value is the marketplace not telling.
std::optional<double> online_price(const MemberRead& v) {
    // Nothing is returned for a price of 0, so refresh keeps the stored price, whereas 12.5 comes
    // back as it is and replaces it.
    const std::optional<double> p = readable_price(v.is_text() ? Json(std::string(v.text())) : v.value());
    return p && *p > 0 ? p : std::nullopt;
}

// read_online_row picks members by their position here, 0 for item_id up to 5 for price_value, so
// the order and those indices must change together.
constexpr std::string_view kRowNames[] = {"item_id", "title", "account_name", "status", "image_url", "price_value"};

// The rows by item id, in the order the ids first appear, the later row of
// an id in place of the earlier. Rows without an id name no item.
struct OnlineIndex {
    // These pointers, and the views in ids, refer into the row vector that was indexed. The index
    // must not be used once that vector is changed or freed.
    std::vector<const OnlineRow*> order;  // the row in force for each id, in first-seen order
    std::unordered_set<std::string_view> ids;
};

OnlineIndex index_rows(const std::vector<OnlineRow>& rows) {
    OnlineIndex index;
    std::unordered_map<std::string_view, size_t> place;
    for (const OnlineRow& row : rows) {
        if (row.item_id.empty()) continue;
        // A repeated id reuses its first position: rows A1, B, A2, where A1 and A2 share an id,
        // leave the order A2, B.
        auto [it, fresh] = place.try_emplace(row.item_id, index.order.size());
        if (fresh) index.order.push_back(&row);
        else index.order[it->second] = &row;
    }
    for (const OnlineRow* row : index.order) index.ids.insert(row->item_id);
    return index;
}

struct Counts {
    int added = 0, updated = 0, missing = 0, orphan = 0;
    size_t total = 0;
};

LocalItem new_entry(const OnlineRow& row, const std::string& account_id) {
    LocalItem e;
    e.item_id = row.item_id;
    e.title = row.title;
    e.account_id = account_id;
    e.account_name = row.account_name;
    // A new entry has no earlier price to keep, so a row that tells none starts at 0.
    e.price = row.price.value_or(0.0);
    e.status = row.status;
    e.source = "online";
    e.image_url = row.image_url;
    e.online = true;
    e.added_at = now();
    e.checked_at = now();
    // Gives the texts taken from the row the trimming and fallbacks that a stored entry gets when
    // it is read.
    renormalize(e, now());
    return e;
}

// An empty title or image and an untold price leave the stored values alone, but the status is
// overwritten each time, even with UNKNOWN.
void refresh(LocalItem& e, const OnlineRow& row, const std::string& account_id, const AccountDirectory& dir) {
    if (!row.title.empty()) e.title = row.title;
    if (row.price) e.price = *row.price;
    e.status = row.status;
    const std::string owner = e.account_id;
    // Ownership moves to this account when the old owner is removed or when there is none. An
    // entry owned by another account still in the directory stays with it, although the row came
    // from this account.
    if (dir.removed(owner)) {
        log_info("[商品收编] {} 原归属 {}（{}）已不在册，改归本账号 {}", row.item_id, owner,
                 e.account_name.empty() ? "未知" : e.account_name, account_id);
        e.account_id = account_id;
        e.account_name = dir.name_of(account_id);
        e.last_error.clear();
    } else if (owner.empty()) {
        e.account_id = account_id;
        e.account_name = dir.name_of(account_id);
    }
    // Whoever owns the entry by now, its name is brought up to date from the directory; an empty
    // name there does not erase the stored one.
    if (auto it = dir.names.find(e.account_id); it != dir.names.end())
        if (!it->second.empty()) e.account_name = it->second;
    if (!row.image_url.empty()) e.image_url = row.image_url;
    e.online = true;
    e.checked_at = now();
    e.last_error.clear();
}

// Handles an entry whose id the whole online list lacks. When account A is synced, an entry of
// live account B is untouched, one of A or without an owner counts as missing, and one of a
// removed account counts as orphan, never as both.
void mark_unseen(LocalItem& e, const std::string& account_id, const AccountDirectory& dir, Counts& n) {
    const std::string& owner = e.account_id;
    if (!owner.empty() && owner != account_id && !dir.removed(owner)) return;  // another live account's
    e.online = false;
    if (dir.removed(owner)) {
        ++n.orphan;
        e.status = "OFF_SHELF";
        e.last_error = "所属账号（" + (e.account_name.empty() ? owner : e.account_name) +
                       "）已被删除，无法核实在售状态；该商品不会出现在任何账号的刷新结果里";
        return;
    }
    ++n.missing;
    // A missing entry keeps its status. One already OFF_SHELF is expected to be absent online, so
    // its last_error is left as it was, though it is still counted.
    if (e.status != "OFF_SHELF") e.last_error = kNotFoundOnline;
}

// The merge proper, on the list as it stands under the item-list lock.
LocalItems merged(LocalItems items, const OnlineIndex& online, const std::string& account_id,
                  const AccountDirectory& dir, bool complete, Counts& n) {
    // the first stored entry of an id is the one the save keeps
    std::unordered_map<std::string, size_t> local;
    // The keys are copies, not views: the reserve below can move the entries, and a view of a
    // short string stored inside one would dangle. emplace ignores an id already present, which
    // keeps the index of the first entry.
    local.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) local.emplace(items[i].item_id, i);
    const size_t stored = items.size();
    size_t fresh = 0;  // the list grows once, to its final size
    // With 100 stored entries and 3 online ids of which 1 is known, fresh is 2 and room is made
    // for 102.
    for (const OnlineRow* row : online.order) fresh += !local.count(row->item_id);
    items.reserve(stored + fresh);
    for (const OnlineRow* row : online.order) {
        if (auto it = local.find(row->item_id); it != local.end()) {
            refresh(items[it->second], *row, account_id, dir);
            ++n.updated;
        } else {
            items.push_back(new_entry(*row, account_id));
            ++n.added;
        }
    }
    if (complete) {
        // entries the save drops (no id, a later copy of an id) are neither marked nor counted; the
        // entries just added are all online
        std::unordered_set<std::string_view> kept;
        // Views are enough here because the list no longer grows and mark_unseen does not touch
        // item_id.
        kept.reserve(stored);
        for (size_t i = 0; i < stored; ++i) {
            LocalItem& e = items[i];
            if (e.item_id.empty() || !kept.insert(e.item_id).second || online.ids.count(e.item_id)) continue;
            mark_unseen(e, account_id, dir, n);
        }
    }
    n.total = items.size();
    return items;
}

SyncOutcome with_items(Json result, LocalItems items) {
    result["items"] = nullptr;  // in its place; handed over apart
    return {std::move(result), std::move(items), nullptr};
}

}  // namespace

// Reads a single page. The page and page_size returned are those asked for, total is the number of
// rows on this page, and next_page is reduced to whether the answer named one.
Json list_my_items(Lister& lister, const std::string& account_id, const Json& page, const Json& page_size) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return Json{{"error", client.refusal(NO_CLIENT_ERROR)}};
    const Json answer = client.apis->list_my_items(page, page_size);
    if (auto err = read_error(answer)) return *err;
    Json rows = rows_of(answer, account_id, client.name);
    Json out = Json::object();
    out["ok"] = true;
    out["page"] = page;
    out["page_size"] = page_size;
    // Taken before the rows are moved from on the next line.
    out["total"] = rows.size();
    out["items"] = std::move(rows);
    out["next_page"] = lenient::is_present(lenient::member_or_null(answer, "next_page"));
    return out;
}

OnlineRead read_all_my_items(Lister& lister, const std::string& account_id, const Json& limit) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return {Json{{"error", client.refusal(NO_CLIENT_ERROR)}}, false};
    // The client sets this through the reference. It starts false and error returns report false
    // too, so a failed read can never lead to entries being marked missing.
    bool complete = false;
    const Json answer = client.apis->list_all_my_items(limit, complete);
    if (auto err = read_error(answer)) return {std::move(*err), false};
    Json rows = rows_of(answer, account_id, client.name);
    const size_t total = rows.size();
    Json out = Json::object();
    out["ok"] = true;
    out["items"] = std::move(rows);
    out["total"] = total;
    out["pages"] = lenient::member_or(answer, "pages", 1);
    return {std::move(out), complete};
}

MemberNames online_row_names() { return kRowNames; }

OnlineRow read_online_row(const RecordView& row) {
    OnlineRow out;
    out.item_id = text_or_empty(row.member(0));
    out.title = text_or_empty(row.member(1));
    out.account_name = text_or_empty(row.member(2));
    out.status = online_status_to_local(row.member(3));
    out.image_url = text_or_empty(row.member(4));
    out.price = online_price(row.member(5));
    return out;
}

std::vector<OnlineRow> online_rows_of(const Json& rows) {
    std::vector<OnlineRow> out;
    for (const Json& row : lenient::elements_of(rows))
        if (row.is_object()) out.push_back(read_online_row(JsonRecordView(row, kRowNames)));
    return out;
}

Json to_json(SyncOutcome outcome) {
    // An error outcome carries no list and passes through unchanged; otherwise the null
    // placeholder is filled, so the key order of the result is kept.
    if (outcome.items) outcome.result["items"] = to_json(*outcome.items);  // asked without a form
    return std::move(outcome.result);
}

SyncOutcome merge_rows(Lister& lister, const std::string& account_id, std::vector<OnlineRow> rows, bool complete,
                       bool keep_form) {
    OnlineIndex online = index_rows(rows);
    // When no row has an id the stored list is not edited, even if complete is true: nothing is
    // marked missing, and the current list is returned with zero counts.
    if (online.order.empty()) {
        Json out = Json::object();
        out["ok"] = true;
        out["added"] = 0;
        out["updated"] = 0;
        out["missing"] = 0;
        // Set before the note so that items precedes it in the output; with_items then assigns to
        // the existing key.
        out["items"] = nullptr;
        out["note"] = kNothingOnSale;
        return with_items(std::move(out), lister.my_local_items());
    }
    AccountDirectory dir;
    try {
        dir = read_account_directory(*lister.config());
    } catch (const std::exception& e) {
        // without the directory a live account's items would pass for orphans
        return {Json{{"error", std::string(kDirectoryFailed) + e.what()}}, std::nullopt, nullptr};
    }
    Counts n;
    WrittenItems written;
    try {
        // The callback captures n, online and rows by reference, so the counts outlive it. The row
        // count passed last is evaluated before the call, hence before the callback empties the
        // index.
        written = edit_local_items(
            lister.item_shelf(),
            [&](LocalItems current) {
                n = Counts{};
                LocalItems next = merged(std::move(current), online, account_id, dir, complete, n);
                // the entries hold what they took of the rows: not kept beside the list being written
                online = OnlineIndex{};
                std::vector<OnlineRow>().swap(rows);
                return next;
            },
            keep_form, online.order.size());
    } catch (const ItemListUnreadable& e) {
        return {unreadable_answer(e), std::nullopt, nullptr};  // the list stays as it is
    }
    Json out = Json::object();
    out["ok"] = true;
    out["added"] = n.added;
    out["updated"] = n.updated;
    out["missing"] = n.missing;
    out["orphan"] = n.orphan;
    out["total"] = n.total;
    // the list as saved; read anew only when the save failed
    if (!written.stored) return with_items(std::move(out), lister.my_local_items());
    // With a form the list is not converted: items stays null in the result and the caller takes
    // the form instead.
    if (written.form) {
        out["items"] = nullptr;
        return {std::move(out), std::nullopt, std::move(written.form)};
    }
    return with_items(std::move(out), std::move(written.items));
}

Json merge_online(Lister& lister, const std::string& account_id, const Json& rows, bool complete) {
    return to_json(merge_rows(lister, account_id, online_rows_of(rows), complete));
}

SyncOutcome sync_outcome(Lister& lister, const std::string& account_id, const Json& limit,
                         std::optional<std::vector<OnlineRow>> online_rows, bool keep_form) {
    // An engaged but empty vector also ends here and causes no read; merge_rows then leaves the
    // list alone. Only nullopt leads to the client.
    if (online_rows) return merge_rows(lister, account_id, std::move(*online_rows), true, keep_form);
    OnlineRead read = read_all_my_items(lister, account_id, limit);
    if (const Json* err = lenient::truthy_member(read.result, "error"))
        return {Json{{"error", *err}}, std::nullopt, nullptr};
    // The completeness of the read is passed on, so a read stopped short of the end still adds and
    // refreshes entries but marks none as missing.
    return merge_rows(lister, account_id, online_rows_of(lenient::member_or(read.result, "items", Json::array())),
                      read.complete, keep_form);
}

Json sync_from_online(Lister& lister, const std::string& account_id, const Json& limit, const Json& online_items) {
    std::optional<std::vector<OnlineRow>> rows;
    // An empty array is not null: it counts as rows handed over and suppresses the online read.
    if (!online_items.is_null()) rows = online_rows_of(online_items);
    return to_json(sync_outcome(lister, account_id, limit, std::move(rows)));
}

}  // namespace sh::lister
