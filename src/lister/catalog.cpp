/*
 * Joins the local item list with freshly read on-sale rows, matched by item id, and counts over
 * the result. On a refresh the merge runs before the local list is read, so the rows already show
 * what it changed. entry_of then settles each field of a row between the online and the local
 * value. A read error or an unreadable account directory does not fail the call: the first becomes
 * a note, the second an empty directory, and the answer is built from local data.
 */
#include "lister/catalog.h"

#include <exception>
#include <unordered_map>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "item_plans/richtext.h"
#include "lister/account_directory.h"
#include "lister/local_item.h"
#include "lister/online_items.h"
#include "lister/price_rule.h"

namespace sh::lister {

namespace {

constexpr size_t kNoteErrorChars = 120;
constexpr std::string_view kStaleNote = "无法获取线上在售列表，当前显示的是本地缓存（可能已过时）：";
constexpr std::string_view kNothingOnSaleNote = "已连上闲鱼，该账号当前没有在售商品";

std::string stripped(const Json& v) { return std::string(py_strip(lenient::text_or_empty(v))); }

// The local item must carry each field read here with its expected type: operator[] on a const
// Json does not check for an absent key, and get_ref throws on another type.
Json entry_of(const Json& local, const Json* row, const std::string& account_id, const AccountDirectory& dir) {
    // Without an online row the lookups run on an empty object and so fall through to the local
    // values.
    const Json& online = row ? *row : lenient::empty_object();
    auto first_text = [&](std::string_view key) {
        std::string s = lenient::member_text_if_truthy(online, key);
        if (s.empty()) s = lenient::member_text_if_truthy(local, key);
        return std::string(py_strip(s));
    };
    const std::string desc = plans::flatten_richtext(local["desc"].get_ref<const std::string&>());

    // a 0, unreadable or out-of-range online price says nothing: the local one shows
    Json price = local["price"];
    // With a local price of 12.5, an online 9.9 gives 9.9, while an online 0 leaves 12.5.
    if (const Json* v = lenient::truthy_member(online, "price_value"))
        if (auto p = readable_price(*v); p && *p > 0) price = *p;

    std::string status = local["status"].get<std::string>();
    if (status.empty()) status = "UNKNOWN";
    // An online status that maps to UNKNOWN does not overwrite a known local one.
    if (row)
        if (std::string mapped = online_status_to_local(lenient::member_or_null(online, "status")); mapped != "UNKNOWN")
            status = std::move(mapped);

    std::string owner = local["account_id"].get<std::string>();
    // An item without an account counts as belonging to the account asked for; the name and the
    // removed check below use this owner.
    if (owner.empty()) owner = account_id;

    Json e = Json::object();
    e["item_id"] = local["item_id"];
    e["title"] = first_text("title");
    e["desc"] = desc;
    e["has_desc"] = !desc.empty();
    e["price"] = std::move(price);
    e["price_text"] = row ? stripped(lenient::member_or_null(online, "price")) : std::string();
    e["status"] = std::move(status);
    e["account_id"] = owner;
    e["account_name"] = dir.name_of(owner);
    e["owner_missing"] = dir.removed(owner);
    e["owner_name_snapshot"] = local["account_name"];
    e["image_url"] = first_text("image_url");
    const Json* tags = lenient::truthy_member(online, "tags");
    e["tags"] = tags ? *tags : Json::array();
    e["online"] = row ? true : local["online"].get<bool>();
    e["last_error"] = local["last_error"];
    return e;
}

}  // namespace

Json catalog(Lister& lister, const std::string& account_id, const Json& limit, bool refresh) {
    std::unordered_map<std::string, Json> online;
    std::string note;
    bool stale = false;
    if (refresh) {
        OnlineRead read = read_all_my_items(lister, account_id, limit);
        if (const Json* err = lenient::truthy_member(read.result, "error")) {
            // Only the error text is cut to the limit; the fixed note before it stays whole.
            note = std::string(kStaleNote) + std::string(utf8_prefix(lenient::host_text(*err), kNoteErrorChars));
            stale = true;
        } else {
            const Json rows = lenient::member_or(read.result, "items", Json::array());
            // If an id occurs twice, the later row wins.
            for (const Json& row : lenient::elements_of(rows))
                if (row.is_object()) online.insert_or_assign(lenient::member_text_if_truthy(row, "item_id"), row);
            // With no usable row the merge is skipped, so an empty list does not alter the local
            // items.
            if (!online.empty()) merge_online(lister, account_id, rows, read.complete);
            else note = kNothingOnSaleNote;
        }
    }
    AccountDirectory dir;
    try {
        dir = read_account_directory(*lister.config());
    } catch (const std::exception&) {
        dir = AccountDirectory{};  // shown as if no account were known
    }

    const Json items = lister.my_items();
    Json rows = Json::array();
    int online_count = 0, orphans = 0, missing_desc = 0;
    for (const Json& local : items) {
        auto it = online.find(local["item_id"].get<std::string>());
        Json e = entry_of(local, it == online.end() ? nullptr : &it->second, account_id, dir);
        // The flags add as 0 or 1: true, true, false gives 2. Counting from the finished rows
        // keeps the counters in step with them.
        online_count += e["online"].get<bool>();
        orphans += e["owner_missing"].get<bool>();
        missing_desc += !e["has_desc"].get<bool>();
        rows.push_back(std::move(e));
    }
    Json out = Json::object();
    out["ok"] = true;
    // Taken before the move below, which empties rows.
    const size_t total = rows.size();
    out["items"] = std::move(rows);
    out["total"] = total;
    out["online"] = online_count;
    out["orphan"] = orphans;
    // Set only by a failed refresh; a call without refresh reports false and an empty note.
    out["stale"] = stale;
    out["note"] = note;
    out["missing_desc"] = missing_desc;
    return out;
}

}  // namespace sh::lister
