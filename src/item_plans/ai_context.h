#pragma once
// The item-specific material the AI agent receives with a buyer's message.
//
// AiContext: system_extra (the plan's own AI prompt, trimmed) and context
// (background blocks joined by line feeds: the item, its description, the
// shop's fallback wording, the buyer's keyword hit, the item's other answers).
// Both empty means the item has nothing to add.
#include "base/json.h"

namespace sh::plans {

Json build_ai_context(const Json& plan, const Json& item = Json(), const Json& matched = Json());

}  // namespace sh::plans
