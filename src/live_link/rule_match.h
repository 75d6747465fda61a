#pragma once
// The global reply rules' hit in the form the reply decision reads.
#include <optional>

#include "item_plans/decision.h"
#include "reply_rules/rule_set.h"

namespace sh::live {

inline std::optional<plans::GlobalMatch> global_match_of(const std::optional<rules::RuleMatch>& hit) {
    if (!hit) return std::nullopt;
    return plans::GlobalMatch{hit->payload, hit->name, hit->kind.empty() ? std::string("text") : hit->kind};
}

}  // namespace sh::live
