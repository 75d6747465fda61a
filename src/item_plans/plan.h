#pragma once
// Per-item reply plans: the stored form in the configuration's "reply"
// section (`item_rules`, one entry per item, laid over `item_defaults`) and
// its completed form. Stored plans are completed, never rejected: a value of
// the wrong kind takes its default, and a keyword rule that lacks what it
// cannot do without is left out.
//
// Completed records are Json objects with their fields in a fixed order:
//   ReplyPlan:   item_id, enabled, talk, keywords, desc_reply, desc_prefix,
//                desc_max, kw_mode, ai
//   PlanKeyword: keyword, reply, kind, image, regex, enabled, name
//   ai:          mode, prompt, use_desc, use_talk
#include <array>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/lenient.h"
#include "item_plans/clip.h"

namespace sh::plans {

inline constexpr std::string_view kDefaultDescPrefix = "亲，这款商品的详情是：\n";
inline constexpr std::int64_t kDescMaxFloor = 40;
inline constexpr std::int64_t kDescMaxCeil = 2000;
inline constexpr std::array<std::string_view, 2> kKwModes{"fixed", "ai"};
inline constexpr std::array<std::string_view, 3> kAiModes{"inherit", "on", "off"};

// Fresh copies of the default AI settings and plan (the plan defaults carry
// neither item_id nor enabled).
Json ai_defaults();
Json plan_defaults();

// A completed keyword rule, or null when the stored one has no keyword, or no
// reply (kind "text") or image (kind "image").
Json normalize_keyword(const Json& raw);

// AI settings completed over `base` (the defaults when base is null or empty).
Json normalize_ai(const Json& raw, const Json& base = Json());

// The completed plan; `item_id` is used when the stored entry names none.
Json normalize_plan(const Json& raw, const Json& item_id = Json(""));

// An item's entry laid over the defaults: the entry's keys win (also when
// empty, false or null), lists are replaced, `ai` merges one level deep.
Json merge_raw_plan(const Json& defaults, const Json& override_plan);

// The completed plan of one item, never null: its first `item_rules` entry
// over `item_defaults`, else the default plan (empty item_id).
Json find_plan(const Json& reply_cfg, const Json& item_id);

// Whether `item_rules` holds an entry for the item, enabled or not.
bool has_custom_plan(const Json& reply_cfg, const Json& item_id);

}  // namespace sh::plans
