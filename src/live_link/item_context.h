#pragma once
// What the client knows of an item a buyer asks about (ItemContext): its id,
// title, plain-text description, fallback text and reply plan, assembled
// anew from the configuration at every message so that edits apply at once.
// Also the one-line digest of a push for the log.
//
// ItemContext: {item_id, title, desc, talk, plan}, always all five, in this
// order. It carries no price: the price placeholder of a reply text expands
// to nothing for the contexts the client builds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/config_store.h"
#include "live_link/buyer_tracking.h"

namespace sh::live {

inline constexpr std::int64_t kBriefCap = 600;

Json make_item_context(std::string item_id, std::string title, std::string desc, std::string talk, Json plan);

// The item's completed reply plan from the "reply" section. A failing store
// or plan look-up is logged ("读取商品回复方案失败: …") and gives the plan
// of the built-in defaults alone.
Json item_plan(host::ConfigStore& store, const Json& item_id);

// The item's description from listing.my_items, flattened to plain text
// (at most 5000 characters); "" when the item is not listed or has none.
// Failures are logged ("读取商品简介失败: …") and give "". Never throws.
std::string item_desc(host::ConfigStore& store, const Json& item_id);

// The plan's fallback text, trimmed.
std::string item_talk(host::ConfigStore& store, const Json& item_id);

// The context of the item tracked for a buyer (see BuyerTracker::find_item),
// or nothing when the client knows none.
std::optional<Json> user_item_context(const BuyerTracker& tracker, host::ConfigStore& store, const std::string& user_id,
                                      const std::string& cid = "");

// path=value entries of a push joined by blanks (maps as "path{…}", at most
// three elements of a list, down to depth 4), cut to `cap` characters with
// "…" when longer.
std::string brief(const Json& node, std::int64_t cap = kBriefCap);

}  // namespace sh::live
