/*
 * Fetches one page of sold orders and walks the answer recursively, passing the first match
 * straight up through every level. A failed call becomes an empty result, while nesting past the
 * limit throws.
 */
#include "reviewer/order_lookup.h"

#include "base/background.h"
#include "base/lenient.h"
#include "market_apis/market_apis.h"

namespace sh::review {

namespace {

std::optional<std::string> walk(const Json& node, std::string_view item_id, int depth) {
    if (depth > kMaxJsonDepth) throw JsonError("sold-orders answer nested too deeply");
    if (node.is_object()) {
        const Json* oid = nullptr;
        // Takes the first key with a truthy value, so an empty orderId falls through to
        // bizOrderId.
        for (const char* key : {"orderId", "bizOrderId", "id"})
            if ((oid = lenient::truthy_member(node, key))) break;
        if (oid) {
            const std::string iid = lenient::member_text_if_truthy(node, "itemId");
            if (!iid.empty() && iid == item_id) return lenient::host_text(*oid);
        }
        // Reached also when this record has an order id but its item does not match, since the
        // wanted record may be nested inside it.
        for (const auto& [key, value] : node.items())
            if (auto found = walk(value, item_id, depth + 1)) return found;
    } else if (node.is_array()) {
        for (const Json& value : node)
            if (auto found = walk(value, item_id, depth + 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> walk_order(const Json& node, std::string_view item_id) {
    if (item_id.empty()) return std::nullopt;
    return walk(node, item_id, 0);
}

std::string guess_order_id(market::MarketApis& apis, std::string_view item_id) {
    if (item_id.empty()) return {};
    Json page;
    // a failing call only means "not found"; the forced unwind still passes
    if (!bg::run_quietly([&] { page = apis.get_order_list(1, 20); })) return {};
    // The mere presence of an "error" key rejects the answer, whatever its value.
    if (!page.is_object() || page.contains("error")) return {};
    return walk_order(page, item_id).value_or("");
}

}  // namespace sh::review
