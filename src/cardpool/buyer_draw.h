#pragma once
// A draw that refuses to serve one buyer twice from one stock within a window.
// After a restart the shipper's in-memory de-duplication is empty, so a paid
// push the marketplace sends again would draw a second key for the same
// order; the stock file's own sent record still knows the first one.
//
// Threads: holds the stock lock across the check and the draw, so no other
// draw for the same buyer slips in between.
#include <string>

#include "base/json.h"

namespace sh::cardpool {

inline constexpr double kBuyerRedrawWindow = 3600;  // seconds
inline constexpr const char* kBuyerRedrawRefusal =
    "该买家 1 小时内已从这个库存发过卡密（可能是重启后的重复推送），为避免重复发货已暂停";

// pop(item_id, n, buyer, order), unless the item's sent record holds an entry
// whose `buyer` (as text) equals `buyer` and whose `ts` is less than `window`
// seconds before now (a stamp in the future counts too): then
// {ok false, error kBuyerRedrawRefusal, left <unsent keys>} and nothing is
// taken. An empty buyer is never refused. Throws what load and pop throw.
Json pop_for_buyer(const Json& item_id, const Json& n, const std::string& buyer, const std::string& order,
                   double window = kBuyerRedrawWindow);

}  // namespace sh::cardpool
