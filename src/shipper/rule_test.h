#pragma once
// The admin interface's shipping rule test: what automatic shipping would
// deliver for one item now, built like a paid order's delivery but in dry
// mode - card keys are only looked at (masked), nothing is sent, confirmed,
// noticed or counted. An "api" rule's address is checked but the seller's
// service is not called (it may hand out and charge for real goods); the
// preview says so.
//
// RuleTestResult, fields in this order:
//   matched        the dry materialisation succeeded
//   rule           the plan's rule description
//   content        the preview when matched, else "⚠️ " + the error
//                  ("未配置发货内容" when there is none)
//   price, cost    the plan's
//   content_type   "image" for an image delivery, else "text"
//   image          the plan's content for an image delivery, else ""
//   deliver_type   the plan's delivery type
//   deliver_label  its label, or the type itself
//   need_stock     a card delivery, or content holding "卡密:", "{卡密}" or "{key}"
//   stock          cardpool.stats(item id, with_used false) for a non-empty
//                  plan item id, else null (null too when the stock cannot
//                  be read: a card-stock failure never escapes)
//   error          "" when matched, else the materialisation's error
//
// Throws what the plan builder throws (a failing store, a rule that is not a
// record, units/price/cost that do not convert). Touches no shipper state and
// takes no shipper lock; the card stock's lock only inside each stock call.
// Runs on the caller's (host's) thread; the binding releases the GIL.
//
// How the Shipper uses it:
//   Shipper.test_rule(item_id) -> test_rule(*store, str(item_id))
#include <string>

#include "base/json.h"
#include "host/config_store.h"
#include "shipper/delivery_service.h"

namespace sh::ship {

Json test_rule(host::ConfigStore& store, const std::string& item_id, const DeliveryLimits& limits = {});

}  // namespace sh::ship
