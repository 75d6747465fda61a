#pragma once
// A delivery plan (ship_plan.h) to what the buyer receives: the one place
// where card keys leave the stock.
//
// ShipContent (one record with MaterializeResult), fields in this order:
//   ok        true when content was produced
//   segments  [{type "text"|"image", content}], in sending order
//   keys      real: the plain keys taken, in stock order; dry: the masked
//             keys looked at (card rules and key templates); else []
//   left      unsent keys as the draw reported them, or null; absent in
//             failures that involve no draw
//   error     failures only
//   preview   successes only: the text segments joined by " ｜ ", or
//             "[图片] " + the first segment when there is no text
//
// Per type: "card" takes `units` keys, one message each (a template naming
// neither "{卡密}" nor "{key}" gets DEFAULT_CARD_TEMPLATE on a new line);
// "image" one image; "random" one line of the pool at random (base/random);
// "combo" one step per line ("图片:", "卡密:", "文字:", else text); "api"
// the seller's delivery service (delivery_service.h), never in dry mode;
// "text", "link" and any other type a template, drawing `units` keys when it
// names a key placeholder.
//
// Card keys are drawn all or nothing: a combo counts its "卡密:" lines and
// draws that many in one draw, handing them to the lines in order (a short
// stock takes nothing); a combo card line whose template names no key
// placeholder gets DEFAULT_CARD_TEMPLATE on a new line too, so a drawn key is
// always shown. A real draw for a non-empty buyer is refused when the stock's
// sent record shows a key for that buyer less than an hour old
// (cardpool/buyer_draw.h): after a restart a repeated paid push must not ship
// twice. A card-stock failure (file system, unreadable stock) never escapes:
// ok false, error "卡密库存读写失败：" + the failure's kind, left null.
//
// Dry mode (the rule test) only looks at the stock (masked) and takes
// nothing; a dry combo hands the masked keys it looked at to its card lines
// in order, and fails as the real draw would when the stock holds fewer keys
// than it has card lines. An "api" rule's dry run checks the address and
// calls nothing: its one segment is kApiDryPreview.
//
// Failures are returned, never thrown, except a plan that is not a record or
// whose units do not convert (the host's AttributeError / TypeError /
// ValueError). Nothing here logs; keys never reach a log. Runs on the
// caller's thread (the api call blocks it up to the time limit); the card
// stock's lock is taken for each stock call only. Keeps no state.
//
// How the Shipper uses it:
//   Shipper._materialize(plan, user_id, order_id="", dry=False)
//       -> materialize(plan, user_id, order_id, dry)
#include <string>

#include "base/json.h"
#include "shipper/delivery_service.h"

namespace sh::ship {

inline constexpr const char* kStockFailurePrefix = "卡密库存读写失败：";
inline constexpr const char* kApiDryPreview =
    "（测试时不调用发货接口，以免真实取货或扣费；实际发货时向接口取货，并把它返回的内容发给买家）";

Json materialize(const Json& plan, const std::string& user_id, const std::string& order_id = "", bool dry = false,
                 const DeliveryLimits& limits = {});

}  // namespace sh::ship
