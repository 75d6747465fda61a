/*
 * Fills in missing descriptions of locally stored items from their marketplace details. fetch_desc
 * reads the local list, settles which ids to ask for, and reads each detail with the client of the
 * account that owns the item. The results gather as patches in memory, one per id, and reach the
 * stored list in a single patch_items call after the loop. The answer is then built from a fresh
 * read of the list, so it also shows what others changed during the run.
 */
#include "lister/descriptions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/describe.h"
#include "lister/item_list.h"
#include "lister/lister_constants.h"
#include "lister/price_rule.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

constexpr std::int64_t kDefaultLimit = 30;
constexpr std::int64_t kMaxLimit = 200;
constexpr double kDefaultInterval = 0.6;
constexpr size_t kTextChars = 120;
constexpr std::string_view kNoClient = "账号凭证不可用，无法抓取简介";
constexpr std::string_view kDetailFailed = "商品详情拉取失败";
constexpr std::string_view kNothingToFetch = "没有待抓取简介的商品";

// Zero, false and an empty record count as values here, so a "soldPrice" of 0 is taken and the
// search does not go on to "price".
bool usable(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array()) return !v.empty();
    return true;
}

// What an automatic run would choose: the first entry of every id that has
// no description and is not off the shelf.
std::vector<std::string> automatic_choice(const Json& items) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const Json& e : items) {
        const std::string& id = e["item_id"].get_ref<const std::string&>();
        // The id is marked as seen before its description is looked at. If "7" is stored first
        // with a description and again without one, the second entry does not bring it back into
        // the choice.
        if (id.empty() || !seen.insert(id).second) continue;
        if (e["desc"].get_ref<const std::string&>().empty() && e["status"].get_ref<const std::string&>() != "OFF_SHELF")
            ids.push_back(id);
    }
    return ids;
}

// The fields a run writes into one entry; unset ones stay as stored.
struct DescPatch {
    // An empty text is different from an unset field: a last_error of "" is written and wipes the
    // stored one.
    std::optional<std::string> desc, title, last_error;
    std::optional<double> price, checked_at;

    // Merges a second read of the same id, field by field. If the first read gave a description
    // and the second failed, the description stays and the error text is added.
    void over(const DescPatch& later) {
        if (later.desc) desc = later.desc;
        if (later.title) title = later.title;
        if (later.last_error) last_error = later.last_error;
        if (later.price) price = later.price;
        if (later.checked_at) checked_at = later.checked_at;
    }
    void apply(Json& e) const {
        if (desc) e["desc"] = *desc;
        if (title) e["title"] = *title;
        if (last_error) e["last_error"] = *last_error;
        if (price) e["price"] = *price;
        if (checked_at) e["checked_at"] = *checked_at;
    }
};

// One detail read; `fetched` tells whether it gave a description.
DescPatch read_one(market::MarketApis& apis, const std::string& id, bool& fetched) {
    DescPatch p;
    fetched = false;
    Json detail;
    // An exception from the gateway becomes an ordinary error record, so one bad item does not end
    // the run or lose the patches gathered before it.
    try {
        detail = apis.get_item_info(Json(id));
    } catch (const std::exception& e) {
        detail = Json{{"error", e.what()}};
    }
    const Json* err = lenient::find_member(detail, "error");
    // An "error" member that is null or empty does not make an otherwise good detail a failure.
    if (!lenient::is_present(detail) || !detail.is_object() || (err && lenient::is_present(*err))) {
        const std::string text = err ? lenient::host_text(*err) : std::string(kDetailFailed);
        // Only the error text is set on this path, so the stored description, title, price and
        // check time all stay as they were.
        p.last_error = std::string(utf8_prefix(text, kTextChars));
        return p;
    }
    std::string desc = extract_desc(detail);
    const Json title = pick_detail_field(detail, {"title", "itemTitle", "subject"});
    if (lenient::is_present(title)) p.title = std::string(utf8_prefix(lenient::host_text(title), kTextChars));
    const Json price = pick_detail_field(detail, {"soldPrice", "price", "currentPrice"});
    if (!price.is_null()) p.price = readable_price(price);  // an unreadable price keeps the stored one
    if (!desc.empty()) {
        p.desc = std::move(desc);
        fetched = true;
    } else {
        // The detail was read but holds no description: the caller counts it as failed, yet no
        // error text remains and the check time is still set.
        p.last_error = "";
    }
    p.checked_at = now();
    return p;
}

}  // namespace

std::int64_t desc_fetch_limit(const Json& limit) {
    const std::optional<double> x = limit.is_null() ? std::nullopt : lenient::float_of(limit);
    if (!x || !std::isfinite(*x)) return kDefaultLimit;
    // The fraction is dropped before the test for zero: 0.5 becomes 0 and gives the default 30,
    // while -5 becomes 1 and 1000 becomes 200. Clamping is done on the double, so a huge number
    // cannot overflow the integer cast.
    const double whole = std::trunc(*x);
    if (whole == 0) return kDefaultLimit;
    return static_cast<std::int64_t>(std::clamp(whole, 1.0, static_cast<double>(kMaxLimit)));
}

// Unlike the limit, a zero is kept here and switches the pause off.
double desc_fetch_interval(const Json& interval) {
    const std::optional<double> x = interval.is_null() ? std::nullopt : lenient::float_of(interval);
    return x && std::isfinite(*x) ? *x : kDefaultInterval;
}

Json pick_detail_field(const Json& info, const std::vector<std::string>& names) {
    if (!info.is_object()) return nullptr;
    const Json* track = lenient::find_member(info, "trackParams");
    const Json& second = track && track->is_object() ? *track : lenient::empty_object();
    // Names are the outer loop, so the order of names outranks the layer: a "title" inside
    // trackParams wins over an "itemTitle" at the top level.
    for (const std::string& name : names)
        for (const Json* layer : {&info, &second})
            if (const Json* v = lenient::find_member(*layer, name); v && usable(*v)) return *v;
    return nullptr;
}

Json fetch_desc(Lister& lister, const Json& item_ids, const std::string& account_id, const Json& limit,
                const Json& interval) {
    if (item_ids.is_string()) return Json{{"error", IDS_NOT_A_LIST_ERROR}};
    Json items;
    try {
        items = read_items_to_edit(lister.item_shelf());
    } catch (const ItemListUnreadable& e) {
        return unreadable_answer(e);  // nothing fetched, nothing written
    }
    std::unordered_map<std::string, size_t> index;  // the first entry of an id
    for (size_t i = 0; i < items.size(); ++i) index.emplace(items[i]["item_id"].get<std::string>(), i);
    // Entries without an id cannot be patched by id; dropping the empty key also discards blank
    // ids among the requested ones.
    index.erase("");

    std::vector<std::string> ids;
    if (lenient::is_present(item_ids)) {
        // Requested ids are trimmed and those not in the local list are skipped silently. Repeats
        // are kept: an id given twice is read twice, counts twice and has its two patches merged.
        for (const Json& v : lenient::elements_of(item_ids))
            if (std::string id(py_strip(lenient::host_text(v))); index.count(id)) ids.push_back(std::move(id));
    } else {
        ids = automatic_choice(items);
    }
    // The cap comes after the filtering, so unknown ids use up none of it: with a limit of 2 and
    // the ids x, 7, 8, 9, where x is not stored, 7 and 8 are read.
    if (const auto cap = static_cast<size_t>(desc_fetch_limit(limit)); ids.size() > cap) ids.resize(cap);
    if (ids.empty()) {
        Json out = Json::object();
        out["ok"] = true;
        out["fetched"] = 0;
        out["failed"] = 0;
        out["remaining"] = 0;
        out["items"] = items;
        out["note"] = kNothingToFetch;
        return out;
    }

    const double pause = desc_fetch_interval(interval);
    // The client of the calling account is looked up once and reused for each item that belongs to
    // it or names no owner.
    const ports::AccountClient base = lister.apis_for(account_id);
    int fetched = 0, failed = 0;
    std::unordered_map<std::string, DescPatch> patches;
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        const std::string& own = items[index.at(id)]["account_id"].get_ref<const std::string&>();
        const std::string owner = own.empty() ? account_id : own;
        // An item of another account needs that account's client. It is held in `other` for the
        // whole pass, because `apis` below is a plain pointer that does not keep the client alive.
        const ports::AccountClient other = !owner.empty() && owner != account_id ? lister.apis_for(owner)
                                                                                 : ports::AccountClient{};
        const ports::AccountClient& used = !owner.empty() && owner != account_id ? other : base;
        market::MarketApis* apis = used.apis.get();
        if (!apis) {
            DescPatch none;
            // A missing client fails this item alone; items of other accounts are still read.
            none.last_error = used.refusal(kNoClient);
            patches[id].over(none);
            ++failed;
            continue;  // nothing was asked of the marketplace: no pause
        }
        bool got = false;
        patches[id].over(read_one(*apis, id, got));
        ++(got ? fetched : failed);
        // The pause falls between items and not after the last: three reads at 0.6 seconds wait
        // 1.2 seconds in total.
        if (i + 1 < ids.size() && pause > 0) clock::sleep(pause);
    }

    ItemPatches apply;
    // clang of this toolchain cannot capture a structured binding
    for (auto& entry : patches) {
        auto& patch = entry.second;
        // The callbacks refer to the patches in place, so `patches` must stay alive and unchanged
        // until patch_items has returned.
        apply[entry.first] = [&patch](Json& e) { patch.apply(e); };
    }
    try {
        patch_items(lister.item_shelf(), apply);
    } catch (const ItemListUnreadable& e) {
        return unreadable_answer(e);
    }

    const Json after = lister.my_items();
    Json out = Json::object();
    out["ok"] = true;
    out["fetched"] = fetched;
    out["failed"] = failed;
    // Counted over the whole current list and not just this run's ids, so items cut off by the
    // limit and items that gave no description are included.
    out["remaining"] = automatic_choice(after).size();
    out["items"] = after;
    return out;
}

}  // namespace sh::lister
