#pragma once
// Shipping rules (ship.rules) to a delivery plan. Computing only: no card key
// is taken and nothing is written, so a plan can be built before the paid
// order's guards have passed; the keys are drawn when the plan is
// materialised (materialize.h).
//
// ShipPlan, fields in this order:
//   rule          "商品规则[<id>]" when a rule matched, "默认发货内容" when the
//                 default content applies, else "商品[<id>]" or "未知商品"
//   item_id       text, or null when the item is not identified
//   units         integer >= 1
//   price, cost   floats
//   deliver_type  one of DELIVER_TYPES
//   content       the rule's trimmed content (an image rule without one: its
//                 trimmed `image`)
//   item_name     the rule's item_name, untrimmed
//   error         "规则未填写发货内容" for a matched rule without content
//                 (card rules excepted), else ""
//
// Values are read as the host would: truth values, str(), int() and float().
// A rule list that cannot be walked, or a `units`/`price`/`cost` that does
// not convert, throws (cardpool::TypeError, AttributeError,
// std::invalid_argument, std::overflow_error - the host's TypeError,
// AttributeError, ValueError, OverflowError). Nothing is logged or caught.
//
// Keeps no state, takes no lock; safe from any thread.
//
// How the Shipper uses it:
//   Shipper.deliver_type_of(rule)          -> deliver_type_of(rule)
//   Shipper._build_plan(raw_text, item_id) -> ship = store.section("ship");
//       id = item_id is None ? _find_item_id(raw_text) : item_id;
//       build_plan(ship, id)   (an empty id counts as none; it is not looked
//       up again in raw_text)
//   Shipper._resolve_content(...)          -> the same as _build_plan
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace sh::ship {

// The host's AttributeError: a rule that is not a record.
struct AttributeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The rule's deliver_type, trimmed and lower-cased, when it is one of
// DELIVER_TYPES; else "image" for a legacy content_type "image", else "text".
std::string deliver_type_of(const Json& rule);

// `ship` is the section as store.section("ship") returns it. `item_id` is the
// identified id as text, or null (an empty text counts as null).
Json build_plan(const Json& ship, const Json& item_id);

}  // namespace sh::ship
