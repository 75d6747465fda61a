/*
 * Restocks, draws, previews, empties and lists the card-key stocks. A change to a record runs
 * under one StockHold: load, edit the record in place, then save_and_keep, or give_back when
 * nothing changed. A draw moves keys from the front of `keys` to the end of `used`, and a restock
 * reads both lists to tell new keys from known ones. Restocks and clears finish by merging the
 * figures of stats into their reply; stats takes a StockHold of its own, so calling it while one
 * is held relies on holds nesting.
 */
#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "cardpool/card_draw.h"
#include "cardpool/cardpool.h"

namespace sh::cardpool {

namespace fs = std::filesystem;

namespace {

// A summary field replaces one of the same name in head, so a new reply field must not reuse a
// name that stats fills, such as `left` or `used`.
Json result_with_stats(Json head, const std::string& safe_id) {
    const Json summary = stats(safe_id);
    for (const auto& [name, value] : summary.items()) head[name] = value;
    return head;
}

Json refusal(const char* error) {
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = error;
    return out;
}

// A failed query gives false instead of throwing.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

// With A unsent and B already sold, the text "A", "B,C,C" on two lines adds C once and counts
// three duplicates: A, B and the second C.
Json add(const Json& item_id, const Json& text) {
    const std::string safe_id = safe_item_id(item_id);
    if (safe_id.empty()) return refusal("商品 ID 不合法（只允许数字）");
    // One candidate key per line; ASCII commas separate too (the full-width one does not).
    const std::vector<std::string> candidates = py_trimmed_lines(lenient::text_or_empty(text), ',');
    if (candidates.empty()) return refusal("没有解析到任何卡密（一行一条）");

    size_t added = 0, dup = 0, unsure = 0, refused = 0;
    bool sales_in_full = true;
    {
        const StockHold hold(stock_lock_file());
        Json d = load(safe_id);
        Json& keys = d["keys"];
        // Keys sent before count as known, so a restock never puts a sold key back.
        std::unordered_set<std::string> known;
        for (const Json& k : keys) known.insert(k.get<std::string>());
        for (const Json& u : d["used"]) known.insert(u.contains("key") ? lenient::host_text(u["key"]) : std::string());
        // A damaged file whose sales could not be read in full: any text in
        // its unread bytes may be a sold key.
        const auto corrupt = d.find("corrupt");
        DamagedSales damaged;
        if (corrupt != d.end() && lenient::is_present(*corrupt)) damaged = damaged_sales(safe_id);
        sales_in_full = damaged.in_full;
        for (const std::string& c : candidates) {
            // A lone surrogate (a key file the host read leniently) has no
            // text form a buyer could receive.
            if (!utf8_validate(c)) {
                // Tested before the duplicate check, so the same unsendable text given twice
                // counts as refused twice.
                ++refused;
                continue;
            }
            if (known.contains(c)) {
                ++dup;
                continue;
            }
            // Recorded before the damage check, so a doubtful text given twice counts once as
            // unsure and once as a duplicate.
            known.insert(c);
            if (damaged.unsure_texts.contains(c)) {
                ++unsure;
                continue;
            }
            keys.push_back(c);
            ++added;
        }
        // With nothing added the file is not rewritten, so an unreadable one stays where it is and
        // is not set aside by this call. `keys` refers into d and must not be used after either
        // move.
        if (added > 0) save_and_keep(safe_id, std::move(d));
        else give_back(safe_id, std::move(d));
    }
    log_info("卡密入库 {}: 新增 {} 条，重复跳过 {} 条", safe_id, added, dup);

    Json head = Json::object();
    head["ok"] = true;
    head["added"] = added;
    head["dup"] = dup;
    if (unsure > 0) {
        log_warning("卡密入库 {}: {} 条出现在无法解析的损坏库存文件中，可能已经发出，已跳过", safe_id, unsure);
        head["skipped"] = unsure;
        head["skipped_reason"] =
            "库存文件曾损坏且无法解析，这些卡密出现在损坏的文件中，可能已经发出，为避免重复发货未入库";
    }
    if (refused > 0) {
        log_warning("卡密入库 {}: {} 条卡密含有无法作为文本发出的字符（孤立的代理码位），已拒绝", safe_id, refused);
        head["refused"] = refused;
        head["refused_reason"] =
            "这些卡密含有无法作为文本发给买家的字符（孤立的代理码位，多见于编码不是 UTF-8 的卡密文件），未入库；"
            "请把卡密文件另存为 UTF-8 后重新导入";
    }
    if (!sales_in_full) {
        log_warning("卡密入库 {}: 库存文件曾损坏，已发记录未能完整找回，本次导入的卡密可能有已经发出过的", safe_id);
        head["warning"] = "库存文件曾损坏，已发记录未能完整找回：重新导入的卡密可能有已经发给买家的，请核对后再上架";
    }
    // The hold has ended by now, so these figures may already include another caller's draw or
    // restock, while `added` and `dup` describe this call alone.
    return result_with_stats(std::move(head), safe_id);
}

// Gives at least 1: an absent count, zero and -3 all draw one key.
std::int64_t draw_count(const Json& n) {
    return lenient::is_present(n) ? std::max<std::int64_t>(lenient::host_int(n), 1) : 1;
}

// The caller holds the stock lock from the load of d until this returns, and d is consumed on both
// paths. A draw is all or nothing: asking for 5 with 3 left takes none and replies with left 3 and
// need 5. `need` must be at least 1, as draw_count ensures.
Json draw_locked(Json& d, const std::string& safe_id, std::int64_t need, const std::string& buyer_text,
                 const std::string& order_text) {
    Json& keys = d["keys"];
    if (keys.size() < static_cast<std::uint64_t>(need)) {
        Json out = Json::object();
        out["ok"] = false;
        out["error"] = fmt::format("卡密库存不足（剩 {} 条，本次需 {} 条）", keys.size(), need);
        out["left"] = keys.size();
        out["need"] = need;
        // Comes after the reply is filled, because `keys` refers into the record being moved away.
        give_back(safe_id, std::move(d));
        return out;
    }
    Json drawn = Json::array();
    const double ts = clock::wall();
    Json& used = d["used"];
    for (std::int64_t i = 0; i < need; ++i) {
        Json entry = Json::object();
        entry["key"] = keys[i];
        entry["buyer"] = buyer_text;
        entry["ts"] = ts;
        entry["order"] = order_text;
        // Appending keeps the earlier sales untouched, which save_and_keep requires of the list.
        used.push_back(std::move(entry));
        drawn.push_back(keys[i]);
    }
    // Erased only after the loop, so keys[i] keeps its meaning while copying. Drawing 2 from A, B,
    // C hands out A and B and leaves C.
    keys.erase(keys.begin(), keys.begin() + need);
    Json out = Json::object();
    out["ok"] = true;
    out["keys"] = std::move(drawn);
    out["left"] = keys.size();
    // Saved before the keys are returned: if the save throws, the caller gets no keys, and the
    // file still lists them as unsent.
    save_and_keep(safe_id, std::move(d));
    return out;
}

// Writes the count and the buyer but not the keys themselves; a refused draw leaves no line.
void log_draw(const std::string& safe_id, const Json& result, std::int64_t need, const std::string& buyer_text) {
    if (result["ok"] != true) return;
    log_info("卡密出库 {}: {} 条 -> 买家 {}，剩余 {}", safe_id, need, buyer_text.empty() ? "-" : buyer_text,
             result["left"].get<std::uint64_t>());
}

Json pop(const Json& item_id, const Json& n, const Json& buyer, const Json& order) {
    const std::string safe_id = safe_item_id(item_id);
    const std::int64_t need = draw_count(n);
    const std::string buyer_text = lenient::text_or_empty(buyer);
    const std::string order_text = lenient::text_or_empty(order);
    Json out;
    {
        const StockHold hold(stock_lock_file());
        Json d = load(safe_id);
        out = draw_locked(d, safe_id, need, buyer_text, order_text);
    }
    log_draw(safe_id, out, need, buyer_text);
    return out;
}

// Shows masked keys from the front, the next to be drawn, and takes none. The hold is needed even
// for reading, since give_back must run under the same hold as the load.
std::vector<std::string> peek(const Json& item_id, const Json& n) {
    const StockHold hold(stock_lock_file());
    Json d = load(item_id);
    // max(1, n), then a slice bound: the host refuses texts, None and floats above 1.
    std::uint64_t count = 1;
    if (n.is_number_integer()) {
        count = static_cast<std::uint64_t>(std::max<std::int64_t>(n.get<std::int64_t>(), 1));
    } else if (n.is_number_unsigned()) {
        count = n.get<std::uint64_t>();
    } else if (n.is_number_float()) {
        // A float up to 1 loses to the 1 in max(1, n) and shows one key, so 0.5 passes while 2.0
        // throws. The throw skips give_back, which loses only the kept copy, as the record was not
        // changed.
        if (n.get<double>() > 1) throw TypeError("slice indices must be integers or None or have an __index__ method");
    } else if (!n.is_boolean()) {
        throw TypeError(std::string("'>' not supported between instances of '") + py_type_name(n) + "' and 'int'");
    }
    std::vector<std::string> out;
    const Json& keys = d["keys"];
    for (size_t i = 0; i < keys.size() && i < count; ++i) out.push_back(mask_key(keys[i]));
    give_back(item_id, std::move(d));
    return out;
}

// "all" deletes the card file and "used" forgets the sales; any other mode, including one that is
// not a text, empties the unsent keys. The reply echoes the mode as given.
Json clear(const Json& item_id, const Json& mode) {
    const std::string safe_id = safe_item_id(item_id);
    Json head = Json::object();
    head["ok"] = true;
    head["mode"] = mode;
    {
        const StockHold hold(stock_lock_file());
        if (mode.is_string() && mode.get_ref<const std::string&>() == "all") {
            const std::string path = path_of(safe_id);
            // A missing file is no error. Only the card file goes: files set aside from it stay,
            // and damaged_sales can still draw on them.
            if (is_regular_file(path)) files::remove_durable(path);
            return result_with_stats(std::move(head), safe_id);  // still held: no draw slips in between
        }
        Json d = load(safe_id);
        if (mode.is_string() && mode.get_ref<const std::string&>() == "used") {
            // From here on add no longer knows these keys from the sale list, so importing one
            // again can count it as new.
            d["used"] = Json::array();
        } else {
            d["keys"] = Json::array();
        }
        save_and_keep(safe_id, std::move(d));
    }
    return result_with_stats(std::move(head), safe_id);
}

Json remove_used(const Json& item_id) { return clear(item_id, "used"); }

// Takes no hold over the whole listing; each stats call takes its own, so the figures of different
// items may come from different moments.
Json overview(const Json& items) {
    const std::string dir = cards_dir();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order

    Json listed = Json::object();
    for (const std::string& name : names) {
        if (!name.ends_with(".json")) continue;
        // Cuts the five characters of ".json", so "1001.json" gives 1001. A file set aside has a
        // suffix after that and was skipped above.
        const std::string stem = name.substr(0, name.size() - 5);
        if (all_digits(stem)) listed[stem] = stats(stem, true, 3, false);
    }
    for (const Json& item : lenient::elements_of(items)) {
        const std::string safe_id = safe_item_id(item);
        // Items without a card file are listed too, while ids without digits and those already
        // listed are passed over.
        if (safe_id.empty() || listed.contains(safe_id)) continue;
        listed[safe_id] = stats(safe_id, true, 3, false);
    }
    Json out = Json::object();
    out["dir"] = dir;
    out["items"] = std::move(listed);
    return out;
}

}  // namespace sh::cardpool
