#pragma once
// The IM conversation list: one raw conversation as a ConversationEntry, the
// search for an item id anywhere inside it, and the answer to "which item is
// this buyer buying".
#include <cstdint>
#include <string>

#include "base/json.h"
#include "market_apis/records.h"

namespace sh::market {

inline constexpr int kPickItemMaxDepth = 6;

// _pick_item_id: the first run of 6 to 20 digits under a member whose name
// looks like an item id (itemId, item_id, bizId, auctionId, *itemid,
// *item_id, any case), searching an object's own members before its
// subtrees, subtrees in member order, and JSON carried inside texts (also
// with its quotes backslash-escaped), down to depth 6. "" when none.
std::string pick_item_id(const Json& node, int depth = 0);

ConversationEntry conversation_entry(const Json& raw);

// The buyer's item among the entries (records as session_sync gives them):
// the first entry with an item id whose peer user id equals `peer_user_id`;
// else the first whose nick equals `peer_nick`; else the item of the newest
// conversation that carries one (earlier in the list on equal times); "".
std::string pick_order_item_id(const Json& sessions, const Json& peer_user_id, const Json& peer_nick);

}  // namespace sh::market
