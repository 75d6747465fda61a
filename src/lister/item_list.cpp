#include "lister/item_list.h"

#include <exception>
#include <mutex>
#include <unordered_set>

#include "base/clock.h"
#include "base/log.h"
#include "base/pyish.h"
#include "host/config_store.h"
#include "lister/local_item.h"
#include "ports/item_list_lock.h"

namespace sh::lister {

namespace {

Json stored_list(host::ConfigStore& store) {
    try {
        Json members = store.section_members("listing", {"my_items"});
        if (!members.is_object()) return Json::array();
        auto it = members.find("my_items");
        if (it == members.end() || !py_truthy(*it)) return Json::array();
        return std::move(*it);
    } catch (const std::exception&) {
        return Json::array();  // as the section's reading over its defaults
    }
}

Json clean(const Json& items) {
    Json out = Json::array();
    if (!py_truthy(items)) return out;
    if (!items.is_array()) throw NotARecordError("the item list must be a list");
    const double now = clock::wall();
    std::unordered_set<std::string> seen;
    for (const Json& raw : items) {
        Json it = normalize_item(raw, now);
        const auto& id = it["item_id"].get_ref<const std::string&>();
        if (id.empty() || !seen.insert(id).second) continue;
        out.push_back(std::move(it));
    }
    return out;
}

Json write_locked(host::ConfigStore& store, const Json& items) {
    Json result = clean(items);
    try {
        store.update(Json{{"listing", Json{{"my_items", result}}}});
    } catch (const std::exception& e) {
        log_warning("保存商品清单失败: {}", host::shown_error(e));
    }
    return result;
}

}  // namespace

Json read_items(host::ConfigStore& store) {
    Json raw = stored_list(store);
    Json out = Json::array();
    if (!raw.is_array()) {
        // a record or a text stored in place of the list: walked as the host would
        if (raw.is_object()) throw NotARecordError("the stored item list is a record");
        throw NotARecordError("the stored item list is not a list");
    }
    const double now = clock::wall();
    out.get_ref<Json::array_t&>().reserve(raw.size());
    for (const Json& it : raw) out.push_back(normalize_item(it, now));
    return out;
}

Json write_items(host::ConfigStore& store, const Json& items) {
    std::lock_guard lock(ports::item_list_mutex());
    return write_locked(store, items);
}

Json edit_items(host::ConfigStore& store, const std::function<Json(Json current)>& change) {
    std::lock_guard lock(ports::item_list_mutex());
    return write_locked(store, change(read_items(store)));
}

Json patch_items(host::ConfigStore& store, const ItemPatches& patches) {
    std::lock_guard lock(ports::item_list_mutex());
    Json items = read_items(store);
    std::unordered_set<std::string> done;
    for (Json& entry : items) {
        const auto& id = entry["item_id"].get_ref<const std::string&>();
        auto it = patches.find(id);
        if (it == patches.end() || !done.insert(id).second) continue;
        it->second(entry);
    }
    return write_locked(store, items);
}

}  // namespace sh::lister

namespace sh::lister {

bool edit_items_if(host::ConfigStore& store, const std::function<std::optional<Json>(Json current)>& change) {
    std::lock_guard lock(ports::item_list_mutex());
    std::optional<Json> next = change(read_items(store));
    if (!next) return false;
    write_locked(store, *next);
    return true;
}

}  // namespace sh::lister
