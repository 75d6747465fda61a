/*
 * Works out which items still need a shipping decision. collect_items merges the local `my_items`
 * with the lister's recent rows into one record per id; pending leaves out the items an enabled
 * rule covers and splits the rest by declared mode; pending_ids reduces that report to its ids.
 * Failures of the store or lister shorten the result instead of reaching the caller. Each call
 * reads the configuration anew.
 */
#include "ship_book/pending_report.h"

#include <algorithm>
#include <cmath>

#include "base/background.h"
#include "base/lenient.h"
#include "ship_book/ledger.h"

namespace sh::ship_book {

namespace {

// The fallback also replaces text that is blank after trimming, so the result is empty only if the
// fallback is.
std::string text_or(const Json& record, const char* name, const char* fallback) {
    std::string t = lenient::member_trimmed_if_truthy(record, name);
    return t.empty() ? std::string(fallback) : t;
}

// Has to produce the same fields as published_item, because pending and the sort treat both kinds
// of row alike. The id arrives trimmed and validated.
Json local_item(const std::string& id, const Json& e) {
    Json item = Json::object();
    item["item_id"] = id;
    item["title"] = lenient::member_trimmed_if_truthy(e, "title");
    item["account_id"] = lenient::member_trimmed_if_truthy(e, "account_id");
    item["account_name"] = lenient::member_trimmed_if_truthy(e, "account_name");
    item["status"] = text_or(e, "status", "UNKNOWN");
    item["added_at"] = lenient::float_or(lenient::member_or_null(e, "added_at"), 0.0);
    item["source"] = text_or(e, "source", "manual");
    return item;
}

// Status and source are fixed rather than read from the row, and the time comes from `ts`, not
// `added_at`.
Json published_item(const std::string& id, const Json& row) {
    Json item = Json::object();
    item["item_id"] = id;
    item["title"] = lenient::member_trimmed_if_truthy(row, "title");
    item["account_id"] = lenient::member_trimmed_if_truthy(row, "account_id");
    item["account_name"] = lenient::member_trimmed_if_truthy(row, "account_name");
    item["status"] = "ON_SALE";
    item["added_at"] = lenient::float_or(lenient::member_or_null(row, "ts"), 0.0);
    item["source"] = "publish";
    return item;
}

Json listing_section(host::ConfigStore& store) {
    Json section;
    bg::run_quietly([&] { section = store.section("listing"); });  // a failing store reads as no section
    return section.is_object() ? section : Json::object();
}

// Newest first, equal times by item id as text. A stored NaN (or anything
// unreadable) counts as 0, so the order stays a strict weak ordering.
double sort_time(const Json& item) {
    const double t = lenient::float_or(lenient::member_or_null(item, "added_at"), 0.0);
    return std::isnan(t) ? 0.0 : t;
}

void sort_newest_first(Json& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        // Negating turns an ascending comparison into newest first: times 100 and 200 become -100
        // and -200, so 200 leads. Ids on a tie compare as text, which puts "1000000" before
        // "999999".
        const double ta = -sort_time(a), tb = -sort_time(b);
        if (ta != tb) return ta < tb;
        return a["item_id"].get_ref<const std::string&>() < b["item_id"].get_ref<const std::string&>();
    });
}

}  // namespace

const Json& source_labels() {
    static const Json labels = {
        {"publish", "刚发布"},  {"copy", "复制发布"},   {"link", "粘贴链接"},
        {"manual", "手动添加"}, {"online", "线上同步"}, {"sync", "线上同步"},
    };
    return labels;
}

Json collect_items(host::ConfigStore& store, PublishedItemsSource* lister) {
    Json items = Json::object();
    const Json listing = listing_section(store);
    if (const Json mine = lenient::member_or_null(listing, "my_items"); mine.is_array()) {
        for (const Json& e : mine) {
            if (!e.is_object()) continue;
            const std::string id = lenient::member_trimmed_if_truthy(e, "item_id");
            // Of two local entries with the same id, the later one replaces the earlier. Lister
            // rows below never replace an entry.
            if (valid_item_id(id)) items[id] = local_item(id, e);
        }
    }
    if (!lister) return items;
    // A failing listing engine costs only the rows not yet taken.
    bg::run_quietly([&] {
        const Json rows = lister->recent_published_items();
        if (!lenient::is_present(rows) || !rows.is_array()) return;
        for (const Json& row : rows) {
            // A non-empty row that is not a record ends the reading, while an empty one such as
            // null is merely skipped for lack of an id. From [a, null, "x", b] only a is taken.
            if (lenient::is_present(row) && !row.is_object()) break;
            const Json r = row.is_object() ? row : Json::object();
            const std::string id = lenient::member_trimmed_if_truthy(r, "item_id");
            if (!valid_item_id(id) || items.contains(id)) continue;
            items[id] = published_item(id, r);
        }
    });
    return items;
}

Json pending(host::ConfigStore& store, PublishedItemsSource* lister) {
    const Json ship = ship_cfg(store);
    const std::set<std::string> ruled = rule_item_ids(ship);
    const Json modes = modes_of(ship);
    // The `listing` section is read separately from `ship` above, so a change between the two
    // reads can show in one and not the other.
    const Json items = collect_items(store, lister);

    Json waiting = Json::array(), manual = Json::array();
    for (const auto& [id, item] : items.items()) {
        // A rule outranks a declaration: a covered item appears in neither list, even when
        // declared manual.
        if (ruled.contains(id)) continue;
        // The contains test has to come first, since indexing a const Json with a missing key is
        // undefined.
        const Json entry = modes.contains(id) && modes[id].is_object() ? modes[id] : Json::object();
        const std::string declared = lenient::member_trimmed_if_truthy(entry, "mode");
        Json row = item;
        const std::string source = row["source"].get<std::string>();
        const Json& labels = source_labels();
        // A source without a label is shown under its own name.
        row["source_label"] = labels.contains(source) ? labels[source] : Json(source);
        if (declared == kModeManual) {
            row["mode"] = std::string(kModeManual);
            row["set_at"] = lenient::float_or(lenient::member_or_null(entry, "set_at"), 0.0);
            manual.push_back(std::move(row));
        } else {
            // An item declared auto still waits, because no enabled rule covers it. Any unknown
            // mode text is reported as "".
            row["mode"] = declared == kModeAuto ? std::string(kModeAuto) : std::string();
            waiting.push_back(std::move(row));
        }
    }
    sort_newest_first(waiting);
    sort_newest_first(manual);

    Json out = Json::object();
    // Taken before the move below empties the array.
    out["count"] = waiting.size();
    out["pending"] = std::move(waiting);
    out["manual"] = std::move(manual);
    out["rule_item_ids"] = Json(std::vector<std::string>(ruled.begin(), ruled.end()));
    // Counts the covered items too: with 10 items, 4 covered and 1 manual, count is 5 and
    // total_items is 10.
    out["total_items"] = items.size();
    return out;
}

std::vector<std::string> pending_ids(host::ConfigStore& store, PublishedItemsSource* lister) {
    std::vector<std::string> ids;
    const Json report = pending(store, lister);
    // Keeps the report's order, newest first.
    for (const Json& row : report["pending"]) ids.push_back(row["item_id"].get<std::string>());
    return ids;
}

}  // namespace sh::ship_book
