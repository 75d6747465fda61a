#pragma once
// The local item list as stored: listing.my_items of the configuration. Every
// read normalises every entry anew (other writers store raw entries); every
// write replaces the whole list with normalised entries, unique by item id.
//
// The list is reached through an ItemShelf: over any configuration store as
// Json (ConfigItemShelf), or the binding's, which reads the host's records in
// place and writes the host's dicts directly, so that no list-sized path
// converts the whole section. The typed operations (LocalItems) are for the
// list-sized paths; the Json ones for everything else.
//
// The read-change-write operations (edit_*, patch_items) and every write
// hold the process-wide item-list lock (ports/item_list_lock.h), so no
// writer's edit is lost to another's. The changes they run under it must call
// no provider and no gateway.
//
// Threads: any thread, the GIL released (the store's adapter takes it for
// each call; the lock is waited on here).
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/shown_error.h"
#include "host/config_store.h"
#include "lister/local_item.h"

namespace sh::lister {

using LocalItems = std::vector<LocalItem>;

// The list as written in a shelf's own form (the binding: the host's list
// of dicts, apart from the one the store was handed), so that a caller can
// hand the same list on without making it again; null where a shelf keeps none.
using WrittenForm = std::shared_ptr<const void>;

// The store could not hand over the section (its section() failed): a
// reader then sees the default, no list. A user's interrupt is not this: it
// passes as the store raised it.
struct SectionUnavailable : std::runtime_error, ShownError {
    explicit SectionUnavailable(const std::exception& cause)
        : std::runtime_error(cause.what()), shown_(shown_text(cause)) {}
    const std::optional<std::string>& shown_message() const override { return shown_; }

private:
    std::optional<std::string> shown_;
};

// A writer could not read the list it would change (the store failed, or an
// entry cannot be normalised): it writes nothing and answers
// {"error": what()}, "读取本地商品清单失败：" and the failure's own text.
struct ItemListUnreadable : std::runtime_error {
    explicit ItemListUnreadable(const std::exception& cause);
};
Json unreadable_answer(const ItemListUnreadable& e);

class ItemShelf {
public:
    virtual ~ItemShelf() = default;
    // The stored entries normalised, in stored order (nothing dropped), with
    // room for `room` more. A failing read of the section throws
    // SectionUnavailable; an entry that cannot be normalised throws its own
    // error (NotARecordError for one that is no record).
    virtual LocalItems read(double now, size_t room = 0) = 0;
    // Replaces the stored list; throws what the store throws. `hand_on`: the
    // caller hands the list on, so keep its form; a shelf that returns one
    // may empty `items` once the list is written (the form stands for them).
    virtual WrittenForm write(LocalItems& items, bool hand_on) = 0;
};

// The list of `store` through its Json interface.
class ConfigItemShelf final : public ItemShelf {
public:
    explicit ConfigItemShelf(host::ConfigStore& store) : store_(store) {}
    LocalItems read(double now, size_t room = 0) override;
    WrittenForm write(LocalItems& items, bool hand_on) override;

private:
    host::ConfigStore& store_;
};

// The entries of `stored`, the value stored as the list (stored_list's
// rules: a false-like value holds none; a record or anything else that is no
// list throws NotARecordError).
LocalItems stored_entries(const Json& stored, double now);

// ---- typed, for the list-sized paths

// The list as a reader sees it: none when the store cannot hand over the
// section; an entry that cannot be normalised throws its own error.
LocalItems read_local_items(ItemShelf& shelf);
// The list as a writer reads it before changing it: any failure throws
// ItemListUnreadable.
LocalItems read_local_items_to_edit(ItemShelf& shelf, size_t room = 0);

// What a write stored: the list without entries whose id is empty or
// repeated (the first wins), and whether the store took it (a failed write is
// logged: "保存商品清单失败: ...").
struct WrittenItems {
    LocalItems items;  // empty when `form` stands for them
    bool stored = false;
    WrittenForm form;  // when asked for and the shelf keeps one
};

// Under the lock: read the list, apply `change` (which may set fields
// freely: they are normalised again before the write), write what it returns.
// `room`: the entries the change may add at most (the list is read with room
// for them, so that it never grows). A failed read throws ItemListUnreadable
// and nothing is written; so do the other read-change-writes below.
WrittenItems edit_local_items(ItemShelf& shelf, const std::function<LocalItems(LocalItems current)>& change,
                              bool hand_on = false, size_t room = 0);

// ---- Json

// The stored list, every entry normalised, in stored order (nothing dropped).
// A failing read of the section gives the empty list; an entry that cannot
// be normalised throws its own error (NotARecordError for one that is no record).
Json read_items(ItemShelf& shelf);
Json read_items(host::ConfigStore& store);
// The same for a writer about to change it: any failure throws ItemListUnreadable.
Json read_items_to_edit(ItemShelf& shelf);

// `items` normalised, without entries whose id is empty or repeated (the
// first wins), written as the whole list; a failed write is logged ("保存商品
// 清单失败: ...") and the cleaned list returned all the same.
Json write_items(ItemShelf& shelf, const Json& items);
Json write_items(host::ConfigStore& store, const Json& items);

// Under the lock: read the list, apply `change` to it, write what it returns.
// Returns the list as written.
Json edit_items(ItemShelf& shelf, const std::function<Json(Json current)>& change);
Json edit_items(host::ConfigStore& store, const std::function<Json(Json current)>& change);

// Under the lock: read the list anew and apply each patch to the first stored
// entry with its item id, if still there; entries added or removed meanwhile
// stay as they are. Returns the list as written.
using ItemPatches = std::unordered_map<std::string, std::function<void(Json& entry)>>;
Json patch_items(ItemShelf& shelf, const ItemPatches& patches);
Json patch_items(host::ConfigStore& store, const ItemPatches& patches);

// Under the lock: read the list and apply `change`; write only when it
// returns a list. Returns whether it wrote.
bool edit_items_if(ItemShelf& shelf, const std::function<std::optional<Json>(Json current)>& change);
bool edit_items_if(host::ConfigStore& store, const std::function<std::optional<Json>(Json current)>& change);

Json to_json(const LocalItems& items);

}  // namespace sh::lister
