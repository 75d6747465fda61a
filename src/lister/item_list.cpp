/*
 * Reads the stored item list into normalised entries and replaces it as a whole. A read runs from
 * the shelf through stored_list and stored_entries to local_item_of; a write runs through
 * write_locked, where unique drops entries before the shelf sees them. The public writers take the
 * item-list mutex themselves, and the helpers named _locked rely on that and take nothing. The
 * overloads on a ConfigStore wrap it in a ConfigItemShelf for the length of the call.
 */
#include "lister/item_list.h"

#include <exception>
#include <mutex>
#include <unordered_set>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "host/config_store.h"
#include "ports/item_list_lock.h"

namespace sh::lister {

namespace {

// A section that is no object, or a missing or false-like member, counts as an empty list. Any
// other value is passed on as it is, for stored_entries to accept or refuse.
Json stored_list(host::ConfigStore& store) {
    Json members;
    try {
        members = store.section_members("listing", {"my_items"});
    } catch (const host::HostError& e) {
        // Rethrown unwrapped: as SectionUnavailable, an interrupt would be swallowed by
        // read_local_items and answered as an empty list.
        if (e.interrupts) throw;
        throw SectionUnavailable(e);
    } catch (const std::exception& e) {
        throw SectionUnavailable(e);
    }
    if (!members.is_object()) return Json::array();
    auto it = members.find("my_items");
    if (it == members.end() || !lenient::is_present(*it)) return Json::array();
    return std::move(*it);
}

// The read a writer makes: whatever fails is its refusal.
template <typename Read>
auto read_to_edit(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const ItemListUnreadable&) {
        // Already in its final form; without this clause the std::exception handler below would
        // wrap it again and double the message's prefix.
        throw;
    } catch (const host::HostError& e) {
        if (e.interrupts) throw;
        throw ItemListUnreadable(e);
    } catch (const std::exception& e) {
        throw ItemListUnreadable(e);
    }
}

// Without entries whose id is empty or repeated (the first wins).
LocalItems unique(LocalItems items) {
    // Two passes: the set holds views into the ids, and moving an entry could leave its view
    // dangling. So the first pass only marks and the second compacts. Ids A, "", B, A give keep 1,
    // 0, 1, 0; B then moves from slot 2 to slot 1 and the list shrinks to 2.
    std::vector<bool> keep(items.size());
    {
        std::unordered_set<std::string_view> seen;  // views of the ids, none moved meanwhile
        seen.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            keep[i] = !items[i].item_id.empty() && seen.insert(items[i].item_id).second;
    }
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!keep[i]) continue;
        // An entry already in its place is left alone, since moving it onto itself could lose its
        // contents.
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
    return items;
}

// Normalises what a caller hands in for writing. A false-like value gives an empty list, so
// writing one clears the stored list; all entries share a single time reading.
LocalItems local_items_of(const Json& items) {
    LocalItems out;
    if (!lenient::is_present(items)) return out;
    if (!items.is_array()) throw NotARecordError("the item list must be a list");
    const double now = clock::wall();
    out.reserve(items.size());
    for (const Json& raw : items) out.push_back(local_item_of(raw, now));
    return out;
}

WrittenItems write_locked(ItemShelf& shelf, LocalItems items, bool hand_on = false) {
    WrittenItems out{unique(std::move(items)), false, nullptr};
    try {
        out.form = shelf.write(out.items, hand_on);
        out.stored = true;
    } catch (const std::exception& e) {
        log_warning("保存商品清单失败: {}", host::shown_error(e));
    }
    return out;
}

// hand_on stays false because the answer is built from the items afterwards, and a shelf that
// returns a form may empty them.
Json write_json_locked(ItemShelf& shelf, const Json& items) {
    return to_json(write_locked(shelf, local_items_of(items)).items);
}

}  // namespace

ItemListUnreadable::ItemListUnreadable(const std::exception& cause)
    : std::runtime_error("读取本地商品清单失败：" + shown_text(cause)) {}

Json unreadable_answer(const ItemListUnreadable& e) { return Json{{"error", e.what()}}; }

LocalItems ConfigItemShelf::read(double now, size_t room) {
    LocalItems out = stored_entries(stored_list(store_), now);
    // Any regrowth happens here, once, so that a change adding up to `room` entries does not
    // reallocate the list.
    out.reserve(out.size() + room);
    return out;
}

LocalItems stored_entries(const Json& raw, double now) {
    if (!lenient::is_present(raw)) return {};
    if (!raw.is_array()) {
        // a record or a text stored in place of the list: walked as the host would
        if (raw.is_object()) throw NotARecordError("the stored item list is a record");
        throw NotARecordError("the stored item list is not a list");
    }
    LocalItems out;
    out.reserve(raw.size());
    for (const Json& it : raw) out.push_back(local_item_of(it, now));
    return out;
}

// Leaves `items` intact and keeps no form, so callers can go on using the items after the write.
WrittenForm ConfigItemShelf::write(LocalItems& items, bool) {
    store_.update(Json{{"listing", Json{{"my_items", to_json(items)}}}});
    return nullptr;
}

Json to_json(const LocalItems& items) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(items.size());
    for (const LocalItem& it : items) out.push_back(to_json(it));
    return out;
}

LocalItems read_local_items(ItemShelf& shelf) {
    try {
        return shelf.read(clock::wall());
    } catch (const SectionUnavailable&) {
        return {};  // as the section's reading over its defaults
    }
}

// Uses the same shelf read as read_local_items, but an unavailable section must not pass for an
// empty list here: the writer would then replace the real list with little or nothing.
LocalItems read_local_items_to_edit(ItemShelf& shelf, size_t room) {
    return read_to_edit([&] { return shelf.read(clock::wall(), room); });
}

WrittenItems edit_local_items(ItemShelf& shelf, const std::function<LocalItems(LocalItems current)>& change,
                              bool hand_on, size_t room) {
    std::lock_guard lock(ports::item_list_mutex());
    // If the read or the change throws, control leaves before write_locked and the stored list is
    // untouched.
    LocalItems next = change(read_local_items_to_edit(shelf, room));
    const double now = clock::wall();
    for (LocalItem& it : next) renormalize(it, now);
    return write_locked(shelf, std::move(next), hand_on);
}

Json read_items(ItemShelf& shelf) { return to_json(read_local_items(shelf)); }

Json read_items_to_edit(ItemShelf& shelf) { return to_json(read_local_items_to_edit(shelf)); }

Json write_items(ItemShelf& shelf, const Json& items) {
    std::lock_guard lock(ports::item_list_mutex());
    return write_json_locked(shelf, items);
}

Json edit_items(ItemShelf& shelf, const std::function<Json(Json current)>& change) {
    std::lock_guard lock(ports::item_list_mutex());
    return write_json_locked(shelf, change(read_items_to_edit(shelf)));
}

Json patch_items(ItemShelf& shelf, const ItemPatches& patches) {
    std::lock_guard lock(ports::item_list_mutex());
    Json items = read_items_to_edit(shelf);
    // Holds the ids already patched. If id 7 is stored twice, the first entry is patched and the
    // second skipped; the write then drops the second as a repeat.
    std::unordered_set<std::string> done;
    for (Json& entry : items) {
        const auto& id = entry["item_id"].get_ref<const std::string&>();
        auto it = patches.find(id);
        if (it == patches.end() || !done.insert(id).second) continue;
        it->second(entry);
    }
    // The list is written back even when no patch matched, which still stores it normalised and
    // without repeats.
    return write_json_locked(shelf, items);
}

bool edit_items_if(ItemShelf& shelf, const std::function<std::optional<Json>(Json current)>& change) {
    std::lock_guard lock(ports::item_list_mutex());
    std::optional<Json> next = change(read_items_to_edit(shelf));
    // Only nullopt skips the write; an empty array is a list like any other and replaces the
    // stored one.
    if (!next) return false;
    write_json_locked(shelf, *next);
    return true;
}

Json read_items(host::ConfigStore& store) {
    ConfigItemShelf shelf(store);
    return read_items(shelf);
}

Json write_items(host::ConfigStore& store, const Json& items) {
    ConfigItemShelf shelf(store);
    return write_items(shelf, items);
}

Json edit_items(host::ConfigStore& store, const std::function<Json(Json current)>& change) {
    ConfigItemShelf shelf(store);
    return edit_items(shelf, change);
}

Json patch_items(host::ConfigStore& store, const ItemPatches& patches) {
    ConfigItemShelf shelf(store);
    return patch_items(shelf, patches);
}

bool edit_items_if(host::ConfigStore& store, const std::function<std::optional<Json>(Json current)>& change) {
    ConfigItemShelf shelf(store);
    return edit_items_if(shelf, change);
}

}  // namespace sh::lister
