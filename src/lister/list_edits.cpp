// The admin interface's edits of the local item list: adding pasted links or
// ids, removing by id. Each is one read-change-write under the list's lock;
// the account name is asked of the provider before the lock is taken. A list
// that cannot be read is never written: the edit answers its error form.
#include <unordered_set>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/item_ids.h"
#include "lister/item_list.h"
#include "lister/lister.h"
#include "lister/lister_constants.h"

namespace sh::lister {

namespace {

constexpr size_t kBadChunkChars = 40;
// Limits the answer given when no id was found; an answer with added items carries every bad
// chunk.
constexpr size_t kBadChunksShown = 5;

// Title, price, status and checked_at are placeholders, as nothing has been fetched for the item
// yet. The entry is normalised with the rest of the list before it is written.
Json new_entry(const std::string& item_id, std::string_view account_id, const std::string& account_name,
               std::string_view note) {
    Json e = Json::object();
    e["item_id"] = item_id;
    e["title"] = "";
    e["account_id"] = std::string(account_id);
    e["account_name"] = account_name;
    e["price"] = 0.0;
    e["status"] = "UNKNOWN";
    e["source"] = "link";
    e["note"] = std::string(note);
    e["added_at"] = now();
    e["checked_at"] = 0.0;
    e["last_error"] = "";
    return e;
}

}  // namespace

// Sorts each pasted chunk into added, dup or bad. With an empty stored list, "12345678, abc
// 12345678" gives added [12345678], dup [12345678] and bad [abc]. The chunks are views into
// raw_text, which must stay alive until the edit has run.
Json Lister::add_my_items(std::string_view raw_text, std::string_view account_id, std::string_view note) {
    const auto chunks = split_item_ids(raw_text);
    if (chunks.empty()) return Json{{"error", NO_PASTE_ERROR}};

    Json bad = Json::array();
    bool any_id = false;
    for (const auto& [chunk, id] : chunks) {
        if (id.empty()) bad.push_back(std::string(utf8_prefix(chunk, kBadChunkChars)));
        else any_id = true;
    }
    // asked before the list's lock is taken, whatever the paste holds
    const std::string account_name = apis_for(account_id).name;
    if (!any_id) {
        Json shown = Json::array();
        for (size_t i = 0; i < bad.size() && i < kBadChunksShown; ++i) shown.push_back(bad[i]);
        return Json{{"error", NO_ID_ERROR}, {"bad", std::move(shown)}};
    }

    Json added = Json::array(), dup = Json::array();
    try {
        edit_items(item_shelf(), [&](Json items) {
            added = Json::array();
            dup = Json::array();
            // Starts with the stored ids and grows with each one added, so an id repeated within
            // the paste lands in dup just like one already stored.
            std::unordered_set<std::string> have;
            for (const Json& it : items) have.insert(it["item_id"].get<std::string>());
            for (const auto& [chunk, id_view] : chunks) {
                if (id_view.empty()) continue;
                std::string id(id_view);
                if (!have.insert(id).second) {
                    dup.push_back(id);
                    continue;
                }
                items.push_back(new_entry(id, account_id, account_name, note));
                added.push_back(id);
            }
            return items;
        });
    } catch (const ItemListUnreadable& e) {
        return unreadable_answer(e);
    }
    // Taken before `added` is moved into the answer, after which its size would no longer be
    // reliable.
    const auto added_count = added.size();
    // Read anew after the lock is released, so the total also reflects what other writers did in
    // between.
    const auto total = my_items().size();
    Json out = Json::object();
    out["ok"] = true;
    out["added"] = std::move(added);
    out["added_count"] = added_count;
    out["dup"] = std::move(dup);
    out["bad"] = std::move(bad);
    out["total"] = total;
    return out;
}

Json Lister::remove_my_items(const Json& item_ids) {
    if (item_ids.is_string()) return Json{{"error", IDS_NOT_A_LIST_ERROR}};
    std::unordered_set<std::string> ids;
    // Each value is turned into text and stripped before matching, so padding around an id does
    // not matter. Blank values are dropped, and if nothing remains the call is refused without
    // touching the list.
    if (lenient::is_present(item_ids))
        for (const Json& v : lenient::elements_of(item_ids))
            if (auto id = std::string(py_strip(lenient::host_text(v))); !id.empty()) ids.insert(std::move(id));
    if (ids.empty()) return Json{{"error", NOTHING_TO_REMOVE_ERROR}};

    size_t removed = 0, kept_count = 0;
    try {
        edit_local_items(item_shelf(), [&](LocalItems items) {
            LocalItems kept;
            kept.reserve(items.size());
            for (LocalItem& it : items)
                if (!ids.count(it.item_id)) kept.push_back(std::move(it));
            // Moving entries out does not change items.size(), so the difference is exact: 5
            // stored with 2 matching gives 3 kept and 2 removed. Entries sharing a removed id are
            // each counted.
            removed = items.size() - kept.size();
            kept_count = kept.size();
            return kept;
        });
    } catch (const ItemListUnreadable& e) {
        return unreadable_answer(e);
    }
    Json out = Json::object();
    out["ok"] = true;
    out["removed"] = removed;
    // Counted inside the edit, unlike the total of add_my_items, which comes from a second read.
    out["total"] = kept_count;
    return out;
}

}  // namespace sh::lister
