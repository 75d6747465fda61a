#pragma once
// The reply decision chain: one source for the answer to a buyer's message,
// in a fixed order — the item's own keyword answer (fixed keyword mode), the
// AI agent with the item's material, the global keyword rule, the item's
// fallback text, the configured default reply, or nothing.
//
// ReplyDecision: action ("fixed", "ai", "keyword", "talk", "default",
// "none"), reply, rule, kind, reason, matched (the per-item hit or null),
// ai_ctx (the material for "ai", else null) and, for "keyword", "talk",
// "default" and "none", fallback_note.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace sh::plans {

// What the decision reads of the global reply rules' hit for the same
// message. The messaging client fills it from its ReplyRules match; records
// (the host's dicts) convert through global_match_from_record.
struct GlobalMatch {
    std::string payload;  // the reply text, or an image reference
    std::string name;
    std::string kind = "text";
};

// A record counts as a hit when it is present (truthy); missing fields read
// as "", "" and "text".
std::optional<GlobalMatch> global_match_from_record(const Json& record);

inline constexpr std::string_view kAiUnavailableNote =
    "该商品要求用 AI，但全局 AI 未开启或没填 API Key，已回退到规则回复";

// `reply_cfg` is the configuration's "reply" section as the caller just read
// it; `ai_available` whether the AI agent can answer now.
Json decide(const Json& plan, const Json& item, std::string_view text, const Json& reply_cfg = Json(),
            const std::optional<GlobalMatch>& global_match = std::nullopt, bool ai_available = false);

// One line for the admin item table, e.g. "专属关键词 3 条 · 兜底话术 · AI 必用".
std::string plan_summary(const Json& plan);

// Builds a decision record: false values of reply/rule/reason become "", of
// kind "text"; the extra fields follow unchanged.
Json make_decision(const Json& action, const Json& reply = Json(""), const Json& rule = Json(""),
                   const Json& kind = Json("text"), const Json& reason = Json(""),
                   const std::vector<std::pair<std::string, Json>>& extra = {});

}  // namespace sh::plans
