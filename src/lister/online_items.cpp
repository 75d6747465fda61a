#include "lister/online_items.h"

#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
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
    if (!py_truthy(answer) || !answer.is_object()) return Json{{"error", kReadFailed}};
    const Json* err = lenient::find_member(answer, "error");
    if (!err || !py_truthy(*err)) return std::nullopt;
    return Json{{"error", std::string(utf8_prefix(lenient::host_text(*err), kErrorChars))}};
}

Json row_of(const Json& item, const std::string& account_id, const std::string& account_name) {
    auto kept = [&](std::string_view key, Json fallback) {
        const Json* v = lenient::truthy_member(item, key);
        return v ? *v : fallback;
    };
    Json row = Json::object();
    row["account_id"] = account_id;
    row["account_name"] = account_name;
    row["item_id"] = lenient::text_member(item, "item_id");
    row["title"] = lenient::text_member(item, "title");
    row["price"] = kept("price", "");
    row["price_value"] = kept("price_value", 0);
    row["status"] = lenient::text_member(item, "status");
    row["status_code"] = lenient::text_member(item, "status_code");
    row["image_url"] = lenient::text_member(item, "image_url");
    row["tags"] = kept("tags", Json::array());
    return row;
}

Json rows_of(const Json& answer, const std::string& account_id, const std::string& account_name) {
    Json rows = Json::array();
    if (const Json* items = lenient::truthy_member(answer, "items"); items && items->is_array())
        for (const Json& item : *items) rows.push_back(row_of(item, account_id, account_name));
    return rows;
}

// The online price of a row when it says something: a readable price above 0.
// A 0, a missing or an unreadable value is the marketplace not telling.
std::optional<double> online_price(const Json& row) {
    const std::optional<double> p = readable_price(lenient::member_or_null(row, "price_value"));
    return p && *p > 0 ? p : std::nullopt;
}

// The rows by item id, in the order the ids first appear, the later row of
// an id in place of the earlier. Rows without an id name no item.
struct OnlineIndex {
    std::vector<std::string> order;
    std::unordered_map<std::string, Json> rows;
};

OnlineIndex index_rows(const Json& rows) {
    OnlineIndex index;
    for (const Json& row : lenient::elements_of(rows)) {
        if (!row.is_object()) continue;
        std::string id = lenient::text_member(row, "item_id");
        if (id.empty()) continue;
        auto [it, fresh] = index.rows.insert_or_assign(id, row);
        if (fresh) index.order.push_back(std::move(id));
    }
    return index;
}

struct Counts {
    int added = 0, updated = 0, missing = 0, orphan = 0;
    size_t total = 0;
};

Json new_entry(const std::string& id, const Json& row, const std::string& account_id) {
    Json rec = Json::object();
    rec["item_id"] = id;
    rec["title"] = lenient::member_or(row, "title", "");
    rec["account_id"] = account_id;
    rec["account_name"] = lenient::member_or(row, "account_name", "");
    rec["price"] = online_price(row).value_or(0.0);
    rec["status"] = online_status_to_local(lenient::member_or(row, "status", ""));
    rec["source"] = "online";
    rec["image_url"] = lenient::text_member(row, "image_url");
    rec["online"] = true;
    rec["added_at"] = now();
    rec["checked_at"] = now();
    return normalize_item(rec, now());
}

void refresh(Json& e, const std::string& id, const Json& row, const std::string& account_id,
             const AccountDirectory& dir) {
    if (std::string title = lenient::text_member(row, "title"); !title.empty()) e["title"] = title;
    if (auto price = online_price(row)) e["price"] = *price;
    e["status"] = online_status_to_local(lenient::member_or(row, "status", ""));
    const std::string owner = e["account_id"].get<std::string>();
    if (dir.removed(owner)) {
        const std::string& old_name = e["account_name"].get_ref<const std::string&>();
        log_info("[商品收编] {} 原归属 {}（{}）已不在册，改归本账号 {}", id, owner, old_name.empty() ? "未知" : old_name,
                 account_id);
        e["account_id"] = account_id;
        e["account_name"] = dir.name_of(account_id);
        e["last_error"] = "";
    } else if (owner.empty()) {
        e["account_id"] = account_id;
        e["account_name"] = dir.name_of(account_id);
    }
    if (auto it = dir.names.find(e["account_id"].get<std::string>()); it != dir.names.end())
        if (!it->second.empty()) e["account_name"] = it->second;
    if (const Json* image = lenient::truthy_member(row, "image_url")) e["image_url"] = lenient::host_text(*image);
    e["online"] = true;
    e["checked_at"] = now();
    e["last_error"] = "";
}

void mark_unseen(Json& e, const std::string& account_id, const AccountDirectory& dir, Counts& n) {
    const std::string owner = e["account_id"].get<std::string>();
    if (!owner.empty() && owner != account_id && !dir.removed(owner)) return;  // another live account's
    e["online"] = false;
    if (dir.removed(owner)) {
        ++n.orphan;
        e["status"] = "OFF_SHELF";
        const std::string& name = e["account_name"].get_ref<const std::string&>();
        e["last_error"] = "所属账号（" + (name.empty() ? owner : name) +
                          "）已被删除，无法核实在售状态；该商品不会出现在任何账号的刷新结果里";
        return;
    }
    ++n.missing;
    if (e["status"].get_ref<const std::string&>() != "OFF_SHELF") e["last_error"] = kNotFoundOnline;
}

// The merge proper, on the list as it stands under the item-list lock.
Json merged(Json items, const OnlineIndex& online, const std::string& account_id, const AccountDirectory& dir,
            bool complete, Counts& n) {
    // the first stored entry of an id is the one the save keeps
    std::unordered_map<std::string, size_t> local;
    for (size_t i = 0; i < items.size(); ++i) local.emplace(items[i]["item_id"].get<std::string>(), i);
    for (const std::string& id : online.order) {
        const Json& row = online.rows.at(id);
        if (auto it = local.find(id); it != local.end()) {
            refresh(items[it->second], id, row, account_id, dir);
            ++n.updated;
        } else {
            items.push_back(new_entry(id, row, account_id));
            ++n.added;
        }
    }
    if (complete) {
        std::unordered_set<std::string> kept;
        for (Json& e : items) {
            const std::string id = e["item_id"].get<std::string>();
            // entries the save drops (no id, a later copy of an id) are neither marked nor counted
            if (id.empty() || !kept.insert(id).second || online.rows.count(id)) continue;
            mark_unseen(e, account_id, dir, n);
        }
    }
    n.total = items.size();
    return items;
}

}  // namespace

Json list_my_items(Lister& lister, const std::string& account_id, const Json& page, const Json& page_size) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return Json{{"error", NO_CLIENT_ERROR}};
    const Json answer = client.apis->list_my_items(page, page_size);
    if (auto err = read_error(answer)) return *err;
    Json rows = rows_of(answer, account_id, client.name);
    Json out = Json::object();
    out["ok"] = true;
    out["page"] = page;
    out["page_size"] = page_size;
    out["total"] = rows.size();
    out["items"] = std::move(rows);
    out["next_page"] = py_truthy(lenient::member_or_null(answer, "next_page"));
    return out;
}

OnlineRead read_all_my_items(Lister& lister, const std::string& account_id, const Json& limit) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return {Json{{"error", NO_CLIENT_ERROR}}, false};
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

Json merge_online(Lister& lister, const std::string& account_id, const Json& rows, bool complete) {
    const OnlineIndex online = index_rows(rows);
    if (online.order.empty()) {
        Json out = Json::object();
        out["ok"] = true;
        out["added"] = 0;
        out["updated"] = 0;
        out["missing"] = 0;
        out["items"] = lister.my_items();
        out["note"] = kNothingOnSale;
        return out;
    }
    AccountDirectory dir;
    try {
        dir = read_account_directory(*lister.config());
    } catch (const std::exception& e) {
        // without the directory a live account's items would pass for orphans
        return Json{{"error", std::string(kDirectoryFailed) + e.what()}};
    }
    Counts n;
    edit_items(*lister.config(), [&](Json current) {
        n = Counts{};
        return merged(std::move(current), online, account_id, dir, complete, n);
    });
    Json out = Json::object();
    out["ok"] = true;
    out["added"] = n.added;
    out["updated"] = n.updated;
    out["missing"] = n.missing;
    out["orphan"] = n.orphan;
    out["total"] = n.total;
    out["items"] = lister.my_items();
    return out;
}

Json sync_from_online(Lister& lister, const std::string& account_id, const Json& limit, const Json& online_items) {
    if (!online_items.is_null()) return merge_online(lister, account_id, online_items, true);
    OnlineRead read = read_all_my_items(lister, account_id, limit);
    if (const Json* err = lenient::truthy_member(read.result, "error")) return Json{{"error", *err}};
    return merge_online(lister, account_id, lenient::member_or(read.result, "items", Json::array()), read.complete);
}

}  // namespace sh::lister
