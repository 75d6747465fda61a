#pragma once
// Finding the order behind a review that was queued by item id alone: the
// seller's most recent sold orders (page 1, 20 rows) are searched depth
// first, in document order, for the first record that carries an order id
// (orderId, else bizOrderId, else id) AND an itemId whose text is the sought
// item id. A review cannot be undone, so a record without an itemId, or with
// an empty one, is never taken (it could be another buyer's order); its
// nested values are still searched. An empty sought id finds nothing.
//
// Threads: pure apart from the one gateway call; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::market {
class MarketApis;
}

namespace sh::review {

// The order id of the first matching record under `node`, or nothing.
// Throws JsonError when the value is nested deeper than kMaxJsonDepth, so
// that the lookup ends with an error instead of exhausting the stack.
std::optional<std::string> walk_order(const Json& node, std::string_view item_id);

// The order id of the seller's most recent sold order of the item, or "":
// for an empty item id (no gateway call), a failing call, an error record,
// an answer that is no record, or no match. Nesting past the bound throws.
std::string guess_order_id(market::MarketApis& apis, std::string_view item_id);

}  // namespace sh::review
