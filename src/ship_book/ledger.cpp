/*
 * Reads and writes the shipping modes kept in the `ship` section, and derives from the same
 * section which items enabled rules cover. The readers work on a section the caller has already
 * fetched and turn missing or misshapen parts into empty results. set_mode is the one writer: it
 * validates, takes a process-wide lock, reads the section again, rebuilds one entry and sends the
 * entire map to the store. Item ids are compared and stored as trimmed text.
 */
#include "ship_book/ledger.h"

#include <unicode/uchar.h>

#include <mutex>
#include <stdexcept>

#include "base/background.h"
#include "base/clock.h"
#include "base/lenient.h"
#include "base/utf8.h"

namespace sh::ship_book {

namespace {

bool decimal_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

// One process-wide writer at a time: set_mode reads the whole map and writes
// it back, so an overlapping call would put back an entry the other changed.
std::mutex& set_mode_mutex() {
    // Allocated and never deleted, so a thread still inside set_mode while the process exits does
    // not meet a destroyed mutex.
    static std::mutex* m = new std::mutex();
    return *m;
}

}  // namespace

bool valid_item_id(const Json& item_id) {
    const std::string id = lenient::trimmed_text_or_empty(item_id);
    size_t digits = 0;
    // utf8_next advances pos by a whole code point, so digits counts characters, not bytes: six
    // full-width digits take 18 bytes and count as 6. Empty text counts 0 and fails the range
    // check.
    for (size_t pos = 0; pos < id.size(); ++digits)
        if (!decimal_digit(utf8_next(id, pos))) return false;
    return digits >= 6 && digits <= 20;
}

Json ship_cfg(host::ConfigStore& store) {
    Json section;
    bg::run_quietly([&] { section = store.section("ship"); });  // a failing store reads as no section
    return section.is_object() ? section : Json::object();
}

std::set<std::string> rule_item_ids(const Json& ship_cfg) {
    std::set<std::string> ids;
    const Json* rules = lenient::find_member(ship_cfg, "rules");
    if (!rules || !rules->is_array()) return ids;
    for (const Json& rule : *rules) {
        if (!rule.is_object()) continue;
        if (const Json* enabled = lenient::find_member(rule, "enabled"); enabled && !lenient::is_present(*enabled))
            continue;
        const Json id = lenient::member_or_null(rule, "item_id");
        if (valid_item_id(id)) ids.insert(lenient::trimmed_text_or_empty(id));
    }
    return ids;
}

bool has_rule(const Json& ship_cfg, const Json& item_id) {
    // Rebuilds the complete id set on each call; to test many items, call rule_item_ids once, as
    // pending does.
    return rule_item_ids(ship_cfg).contains(lenient::trimmed_text_or_empty(item_id));
}

Json modes_of(const Json& ship_cfg) {
    const Json* modes = lenient::find_member(ship_cfg, "item_modes");
    return modes && modes->is_object() ? *modes : Json::object();
}

std::string mode_of(const Json& ship_cfg, const Json& item_id) {
    const Json* modes = lenient::find_member(ship_cfg, "item_modes");
    if (!modes || !modes->is_object()) return {};
    const Json* entry = lenient::find_member(*modes, lenient::trimmed_text_or_empty(item_id));
    if (!entry || !entry->is_object()) return {};
    std::string mode = lenient::member_trimmed_if_truthy(*entry, "mode");
    return mode == kModeManual || mode == kModeAuto ? mode : std::string();
}

Json set_mode(host::ConfigStore& store, const Json& item_id, const Json& mode, const Json& title,
              const Json& account_id, const Json& note) {
    const std::string id = lenient::trimmed_text_or_empty(item_id);
    if (!valid_item_id(id)) throw std::invalid_argument("商品 ID 应为 6-20 位数字");
    const std::string new_mode = lenient::trimmed_text_or_empty(mode);
    if (new_mode != kModeManual && new_mode != kModeAuto && !new_mode.empty())
        throw std::invalid_argument("mode 只能是 manual / auto 或空串");

    std::lock_guard lk(set_mode_mutex());
    // Read or fail: from a read that failed, the empty map would write the
    // item's stored title, account and note back as blanks.
    Json modes = modes_of(store.section("ship"));
    const Json* stored = lenient::find_member(modes, id);
    // A copy, because modes[id] is overwritten below. A stored entry that is not a record counts
    // as empty.
    const Json previous = stored && stored->is_object() ? *stored : Json::object();
    // An empty argument keeps the stored text; white space alone blanks it.
    auto kept = [&](const Json& given, const char* field) {
        return lenient::is_present(given) ? lenient::trimmed_text_or_empty(given)
                                          : lenient::member_trimmed_if_truthy(previous, field);
    };
    Json entry = Json::object();
    // Clearing stores "" here but keeps the entry, so title, account and note survive it, and
    // set_at is still renewed.
    entry["mode"] = new_mode;
    entry["title"] = kept(title, "title");
    entry["account_id"] = kept(account_id, "account_id");
    entry["note"] = kept(note, "note");
    entry["set_at"] = clock::wall();
    modes[id] = std::move(entry);

    Json patch = Json::object();
    // Copied rather than moved, since the map is also returned below. The update runs under the
    // lock, so the next set_mode call starts its read after this write.
    patch["ship"]["item_modes"] = modes;
    store.update(patch);

    Json out = Json::object();
    out["item_id"] = id;
    out["mode"] = new_mode;
    out["item_modes"] = std::move(modes);
    return out;
}

}  // namespace sh::ship_book
