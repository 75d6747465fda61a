// Checking entries of the local item list against the marketplace: each
// chosen entry's detail is fetched through its owner's client, one after
// another, outside the list's lock; the fields a check writes are then
// patched by item id into the list as it stands, so entries added, removed or
// renamed meanwhile keep those edits. A list that cannot be read, at the start
// or for the patch, is left as it is: the check answers its error form.
#include <cmath>
#include <unordered_set>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/describe.h"
#include "lister/item_list.h"
#include "lister/lister.h"
#include "lister/lister_constants.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

constexpr size_t kErrorChars = 200;
constexpr double kPauseAfterSuccess = 1.5;

// The first true-like value of the candidates, or null.
const Json& first_present(std::initializer_list<const Json*> candidates) {
    for (const Json* v : candidates)
        if (v && lenient::is_present(*v)) return *v;
    static const Json none;
    return none;
}

struct Fetched {
    bool ok = false;
    std::string error;
    std::optional<std::string> title, status, desc;
    std::optional<double> price;  // none: keep the stored price
    std::string account_name;
    double checked_at = 0.0;
};

Fetched fetch_one(market::MarketApis& apis, const std::string& item_id) {
    Fetched f;
    Json detail;
    try {
        detail = apis.get_item_info(Json(item_id));
    } catch (const std::exception& e) {
        detail = Json{{"error", e.what()}};
    }
    if (!lenient::is_present(detail)) {
        f.error = std::string(CHECK_FAILED_ERROR);
        return f;
    }
    if (const Json* err = lenient::find_member(detail, "error")) {
        f.error = std::string(utf8_prefix(lenient::host_text(*err), kErrorChars));
        return f;
    }
    const Json* track = lenient::find_member(detail, "trackParams");
    const Json& source = track && track->is_object() && !track->empty() ? *track : detail;
    const Json& title = first_present({lenient::find_member(source, "title"), lenient::find_member(detail, "title")});
    const Json& price =
        first_present({lenient::find_member(source, "soldPrice"), lenient::find_member(source, "price")});
    const Json& status =
        first_present({lenient::find_member(source, "itemStatus"), lenient::find_member(detail, "itemStatus")});
    f.ok = true;
    if (lenient::is_present(title)) f.title = lenient::host_text(title);
    // An absent, zero or unreadable price says nothing about the item's price:
    // the stored one stays.
    if (lenient::is_present(price))
        if (auto x = lenient::float_unbounded(price); x && std::isfinite(*x)) f.price = *x;
    if (lenient::is_present(status)) f.status = py_upper(lenient::host_text(status));
    if (std::string d = extract_desc(detail); !d.empty()) f.desc = std::move(d);
    f.checked_at = now();
    return f;
}

}  // namespace

Json Lister::check_my_items(const Json& item_ids, std::string_view account_id) {
    if (item_ids.is_string()) return Json{{"error", IDS_NOT_A_LIST_ERROR}};
    Json items;
    try {
        items = read_items_to_edit(item_shelf());
    } catch (const ItemListUnreadable& e) {
        return unreadable_answer(e);  // nothing checked, nothing written
    }
    std::unordered_set<std::string> wanted;
    if (lenient::is_present(item_ids))
        for (const Json& v : lenient::elements_of(item_ids))
            if (auto id = std::string(py_strip(lenient::host_text(v))); !id.empty()) wanted.insert(std::move(id));

    const ports::AccountClient base = apis_for(account_id);
    int checked_ok = 0, checked_fail = 0;
    ItemPatches patches;
    for (const Json& entry : items) {
        const std::string id = entry["item_id"].get<std::string>();
        if (!wanted.empty() && !wanted.count(id)) continue;
        const std::string& own = entry["account_id"].get_ref<const std::string&>();
        const std::string owner = own.empty() ? std::string(account_id) : own;
        const ports::AccountClient client = owner == account_id ? base : apis_for(owner);
        Fetched f;
        if (!client.apis) f.error = client.refusal(NO_CLIENT_ERROR);
        else f = fetch_one(*client.apis, id);
        f.account_name = client.name;
        const bool ok = f.ok;
        if (ok) ++checked_ok;
        else ++checked_fail;
        patches[id] = [f = std::move(f)](Json& e) {
            if (!f.ok) {
                e["last_error"] = f.error;
                return;
            }
            if (f.title) e["title"] = *f.title;
            if (f.price) e["price"] = *f.price;
            if (f.status) e["status"] = *f.status;
            if (f.desc) e["desc"] = *f.desc;
            e["checked_at"] = f.checked_at;
            e["last_error"] = "";
            if (e["account_name"].get_ref<const std::string&>().empty()) e["account_name"] = f.account_name;
        };
        if (ok) stop_event().wait_for(kPauseAfterSuccess);
    }
    try {
        patch_items(item_shelf(), patches);
    } catch (const ItemListUnreadable& e) {
        return unreadable_answer(e);
    }

    Json out = Json::object();
    out["ok"] = true;
    out["checked_ok"] = checked_ok;
    out["checked_fail"] = checked_fail;
    out["items"] = my_items();
    return out;
}

}  // namespace sh::lister
