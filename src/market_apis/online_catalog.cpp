/*
 * Turns gateway answers about the account's own listings into uniform item records and walks the
 * pages into one list. A card passes through card_fields and extract_my_item, and my_items_page
 * gathers the results into a page record. walk_all_my_items sees only such page records, obtained
 * through the callback it is given, so it does no network work itself. Repeats are dropped twice,
 * by item id: within a page and again across pages.
 */
#include "market_apis/online_catalog.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "base/lenient.h"
#include "base/pyish.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_values.h"

namespace sh::market {

namespace {

// The price as a number; anything unreadable (and a NaN or an infinity,
// which no price can be) is 0.0 and never fails the item.
double price_number(const Json* price) {
    // Null and blank text give 0.0 just as unreadable text does, so 0.0 does not prove that an
    // item is free: " 12.50 " reads as 12.5, "abc" as 0.0.
    if (!price || price->is_null()) return 0.0;
    const std::string text(py_strip(lenient::host_text(*price)));
    if (text.empty()) return 0.0;
    const std::optional<double> x = py_float_from_text(text);
    return x && std::isfinite(*x) ? *x : 0.0;
}

// Follows itemLabelDataVO, labelData, each group's tagList, then each tag's data.content. A
// missing or wrongly shaped level yields fewer tags or none, and never costs the item itself.
std::vector<Json> tag_texts(const Json& card) {
    std::vector<Json> tags;
    const Json* vo = lenient::truthy_member(card, "itemLabelDataVO");
    const Json& label_vo = vo ? *vo : lenient::empty_object();
    if (!label_vo.is_object()) return tags;
    const Json* ld = lenient::truthy_member(label_vo, "labelData");
    const Json& label_data = ld ? *ld : lenient::empty_object();
    if (!label_data.is_object()) return tags;
    for (const auto& [name, group] : label_data.items()) {
        if (!group.is_object()) continue;
        const Json* list = lenient::truthy_member(group, "tagList");
        if (!list || !list->is_array()) continue;
        for (const Json& tag : *list) {
            if (!tag.is_object()) continue;
            const Json* data = lenient::find_member(tag, "data");
            if (!data || !data->is_object()) continue;
            const Json* type = lenient::find_member(*data, "type");
            // Image tags carry no text to show. A tag without a type is kept.
            if (type && type->is_string() && type->get_ref<const std::string&>() == "img") continue;
            if (const Json* content = lenient::truthy_member(*data, "content")) tags.push_back(*content);
        }
    }
    return tags;
}

// The item fields of a card: its cardData, or the card itself.
const Json& card_fields(const Json& card) {
    // A truthy cardData is returned whatever its type; extract_my_item then rejects a non-object.
    const Json* data = lenient::truthy_member(card, "cardData");
    return data ? *data : card;
}

}  // namespace

std::optional<OnlineItem> extract_my_item(const Json& d) {
    if (!d.is_object()) return std::nullopt;
    OnlineItem item;
    // Read by truthiness, so a missing, null, empty or zero id all end as "" and the card is
    // dropped below.
    item.item_id = lenient::member_text_if_truthy(d, "id");
    if (item.item_id.empty()) return std::nullopt;
    item.title = lenient::member_text_if_truthy(d, "title");
    const Json& price_info = object_member_lenient(d, "priceInfo");
    const Json* price = lenient::find_member(price_info, "price");
    // Joins the pre-text and the price: "¥" and 12.5 give "¥12.5", with 12.5 as price_value. The
    // price is looked up by presence, not truthiness, so a price of 0 still shows as "¥0".
    item.price = lenient::member_text_if_truthy(price_info, "preText");
    if (price && !price->is_null()) item.price += lenient::host_text(*price);
    item.price_value = price_number(price);
    const Json* status = lenient::find_member(d, "itemStatus");
    // An absent status is passed as "" and shows as "未知". The integer 0 is present and must stay
    // so: it gives "在售" here and "0" as the code below.
    item.status = normalize_item_status(status ? *status : Json(""));
    item.status_code = status && !status->is_null() ? lenient::host_text(*status) : std::string();
    item.image_url = lenient::member_text_if_truthy(object_member_lenient(d, "picInfo"), "picUrl");
    item.tags = tag_texts(d);
    return item;
}

Json my_items_page(const Json& result, std::int64_t page) {
    if (!result.is_object()) return error_record(kCatalogBadShape);
    if (const Json* error = error_of(result)) return error_record(lenient::host_text(*error));
    Json items = Json::array();
    std::unordered_set<std::string> seen;
    auto add = [&](const Json& card) {
        std::optional<OnlineItem> item = extract_my_item(card);
        // The id is recorded only once the card has proved usable. One set serves topItem and
        // cardList, so an item found in both appears once, in the first place.
        if (!item || item->item_id.empty() || !seen.insert(item->item_id).second) return;
        items.push_back(item->to_json());
    };
    if (page == 1)
        if (const Json* top = lenient::truthy_member(result, "topItem"); top && top->is_object())
            add(card_fields(*top));
    if (const Json* cards = lenient::truthy_member(result, "cardList"); cards && cards->is_array())
        for (const Json& card : *cards)
            if (card.is_object()) add(card_fields(card));
    Json out = Json::object();
    out["items"] = std::move(items);
    out["next_page"] = lenient::is_present(lenient::member_or(result, "nextPage", nullptr));
    return out;
}

Json walk_all_my_items(std::int64_t limit, const CatalogPageFetch& fetch_page, bool* complete) {
    bool read_to_end = false;
    if (complete) *complete = false;
    // A limit of 0 or less becomes 1 and one of 5000 becomes 1000. The clamp comes before the
    // cast, since a negative value would turn into a huge size_t.
    const auto cap = static_cast<size_t>(std::clamp<std::int64_t>(limit, 1, kCatalogMaxLimit));
    Json items = Json::array();
    std::unordered_set<std::string> seen;
    std::int64_t page = 1;
    // Fifty pages of 20 reach the top limit of 1000 only when each page is full of new items;
    // otherwise the page bound may end the walk first.
    while (items.size() < cap && page <= kCatalogMaxPages) {
        const Json answer = fetch_page(page, kCatalogPageSize);
        if (const Json* error = error_of(answer)) {
            // With nothing gathered yet, the error is the whole answer. On later pages it only
            // ends the walk, and read_to_end stays false.
            if (page == 1) {
                Json out = Json::object();
                out["error"] = *error;
                return out;
            }
            break;  // keep what the earlier pages gave
        }
        size_t added = 0, listed = 0;
        if (const Json* list = lenient::find_member(answer, "items"); list && list->is_array()) {
            listed = list->size();
            for (const Json& item : *list) {
                const std::string id = lenient::host_text(lenient::member_or(item, "item_id", ""));
                if (!seen.insert(id).second) continue;
                items.push_back(item);
                ++added;
            }
        }
        // A page that repeats what came before ends the walk however many
        // pages the marketplace keeps announcing.
        const bool last = !lenient::is_present(lenient::member_or(answer, "next_page", false));
        // A last page counts as the end if it brought something new or was empty. One that listed
        // 20 items, all seen before, is a repeat and proves nothing about the rest.
        if (last) read_to_end = added > 0 || listed == 0;
        if (added == 0 || last) break;
        ++page;
    }
    // Must be judged before the cut below. With a limit of 30 and two pages of 20, size is 40, so
    // the list is incomplete even if page 2 was the last; after the erase it would look whole.
    if (complete) *complete = read_to_end && items.size() <= cap;
    if (items.size() > cap) items.erase(items.begin() + static_cast<std::ptrdiff_t>(cap), items.end());
    Json out = Json::object();
    out["items"] = std::move(items);
    out["pages"] = page;
    return out;
}

}  // namespace sh::market
