#pragma once
// The admin user interface's dry runs of the reply logic: what a text would
// get from the global rules and the default reply, and what the whole
// per-item chain would answer for an item and a sample message (optionally
// with one real AI request). Nothing is sent, logged in the reply log,
// counted or stamped; the AI conversation of the test runs under a probe user
// id of its own and is forgotten afterwards.
#include <string_view>

#include "base/json.h"
#include "host/ai_agent.h"
#include "host/config_store.h"
#include "reply_rules/reply_rules.h"

namespace sh::live {

inline constexpr std::string_view kPlanTestUserId = "__plan_test__";
inline constexpr std::string_view kAiEmptyAnswer = "AI 返回为空（接口通了但没内容）";

// ReplyTestResult {matched, rule, reply}: a global rule's hit, else the
// default reply ("默认回复") when use_default_reply is on by plain truth and
// the text is not blank, else nothing. Errors of the rules or the store pass.
Json test_reply(rules::ReplyRules& rules, host::ConfigStore& store, std::string_view text);

// The ItemContext of an item named by the admin: its id in text form,
// trimmed; the title of its first entry in the local item list (failures of
// that search leave it empty); its plan and description. Never fails.
Json admin_item_context(host::ConfigStore& store, const Json& item_id);

// The record of a dry run of the reply chain (ok, item_id, has_plan,
// plan_summary, title, desc_len, desc_preview, ai_enabled, action, rule,
// reason, reply, matched_keyword, ai_reply, ai_error, ai_context_preview,
// ai_prompt_preview). Only the AI request itself is guarded.
Json test_item_plan(host::ConfigStore& store, rules::ReplyRules& rules, host::AiAgent& ai, const Json& item_id,
                    const Json& text, bool with_ai = false);

}  // namespace sh::live
