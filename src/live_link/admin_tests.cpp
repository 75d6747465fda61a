/*
 * Dry runs of the reply logic, built on state the caller passes in; nothing is kept here between
 * calls. One path tries the global rules and then the default reply from the "reply" section. The
 * other builds an item context, hands it with the plan, the settings and the global match to
 * plans::decide, and flattens the decision into one record. The AI agent is asked only when the
 * decision's action is "ai" and the caller wants it, and its probe conversation is cleared after
 * the attempt, failed or not.
 */
#include "live_link/admin_tests.h"

#include <optional>
#include <string>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "item_plans/clip.h"
#include "item_plans/decision.h"
#include "item_plans/plan.h"
#include "live_link/item_context.h"
#include "live_link/local_items.h"
#include "live_link/notice_texts.h"
#include "live_link/rule_match.h"

namespace sh::live {

namespace {

// A record's field as it stands when the host finds it true, else "".
Json truthy_or_empty(const Json& record, const char* key) {
    const Json& v = lenient::member_or_null(record, key);
    return lenient::is_present(v) ? v : Json("");
}

// Returns at the first entry whose id equals the given one. Callers must not pass an empty id,
// because an entry without an id reads as "" and would match it.
std::string title_in_local_list(host::ConfigStore& store, const std::string& id) {
    try {
        for (const Json& entry : local_item_list(store.section("listing"))) {
            if (lenient::text_or_empty(local_item_field(entry, "item_id")) == id)
                return lenient::text_or_empty(local_item_field(entry, "title"));
        }
    } catch (const std::exception&) {
        // The title only labels the test; an unreadable list leaves it empty.
    }
    return "";
}

}  // namespace

Json test_reply(rules::ReplyRules& rules, host::ConfigStore& store, std::string_view text) {
    // The hit pairs the reply first and the rule second, the reverse of the order in the record.
    if (const auto hit = rules.match(text))
        return Json{{"matched", true}, {"rule", hit->second}, {"reply", hit->first}};
    const Json reply_cfg = store.section("reply");
    const Json& use_default = lenient::member_or_null(reply_cfg, "use_default_reply");
    // A missing key means on, but a stored null means off: {} gives true, {"use_default_reply":
    // null} gives false.
    const bool on = reply_cfg.is_object() && reply_cfg.contains("use_default_reply") ? lenient::is_present(use_default)
                                                                                     : true;
    if (on) {
        const Json& stored = lenient::member_or_null(reply_cfg, "default_reply");
        // Only null counts as absent here. Stripping comes before the empty test, so a reply of
        // blanks falls through to the empty record, and "  hi  " is answered as "hi". The matched
        // field stays false for a default reply, since it speaks of the global rules alone.
        const std::string answer(py_strip(stored.is_null() ? std::string() : lenient::host_text(stored)));
        if (!answer.empty()) return Json{{"matched", false}, {"rule", "默认回复"}, {"reply", answer}};
    }
    return Json{{"matched", false}, {"rule", ""}, {"reply", ""}};
}

Json admin_item_context(host::ConfigStore& store, const Json& item_id) {
    const std::string id = lenient::trimmed_text_or_empty(item_id);
    const std::string title = id.empty() ? std::string() : title_in_local_list(store, id);
    // A blank id is looked up in an empty object, so no configured plan can be picked up for it.
    Json plan = id.empty() ? plans::find_plan(Json::object(), Json("")) : item_plan(store, Json(id));
    std::string desc = id.empty() ? std::string() : item_desc(store, Json(id));
    // Must be read before the next statement moves the plan away.
    std::string talk = lenient::member_trimmed_if_truthy(plan, "talk");
    return make_item_context(id, title, std::move(desc), std::move(talk), std::move(plan));
}

Json test_item_plan(host::ConfigStore& store, rules::ReplyRules& rules, host::AiAgent& ai, const Json& item_id,
                    const Json& text, bool with_ai) {
    const Json ctx = admin_item_context(store, item_id);
    const Json& stored_plan = lenient::member_or_null(ctx, "plan");
    const Json plan = lenient::is_present(stored_plan) ? stored_plan : Json::object();
    const Json reply_cfg = store.section("reply");
    // Read once, so the decision and the ai_enabled field of the record cannot disagree.
    const bool ai_enabled = ai.is_enabled();
    const std::string sample = lenient::text_or_empty(text);
    const Json dec = plans::decide(plan, ctx, sample, reply_cfg, global_match_of(rules.match_full(sample)), ai_enabled);

    const std::string ctx_id = lenient::text_or_empty(lenient::member_or_null(ctx, "item_id"));
    const std::string desc = lenient::text_or_empty(lenient::member_or_null(ctx, "desc"));
    Json out = Json::object();
    out["ok"] = true;
    out["item_id"] = truthy_or_empty(ctx, "item_id");
    // Both ids are needed: with a blank context id this is false whatever the plan holds.
    out["has_plan"] = !ctx_id.empty() && lenient::is_present(lenient::member_or_null(plan, "item_id"));
    out["plan_summary"] = ctx_id.empty() ? std::string("未配置") : plans::plan_summary(plan);
    out["title"] = truthy_or_empty(ctx, "title");
    // The length covers the whole description while the preview is cut: 500 characters give
    // desc_len 500 and a preview of 300.
    out["desc_len"] = utf8_length(desc);
    out["desc_preview"] = std::string(utf8_prefix(desc, 300));
    out["ai_enabled"] = ai_enabled;
    out["action"] = truthy_or_empty(dec, "action");
    out["rule"] = truthy_or_empty(dec, "rule");
    out["reason"] = truthy_or_empty(dec, "reason");
    out["reply"] = truthy_or_empty(dec, "reply");
    out["matched_keyword"] = truthy_or_empty(lenient::member_or_null(dec, "matched"), "rule");
    // Set up front so that the early returns below hand out the same keys as a full run.
    out["ai_reply"] = "";
    out["ai_error"] = "";
    out["ai_context_preview"] = "";
    out["ai_prompt_preview"] = "";

    if (out["action"] != "ai") return out;
    const Json& stored_material = lenient::member_or_null(dec, "ai_ctx");
    const Json material = lenient::is_present(stored_material) ? stored_material : Json::object();
    out["ai_context_preview"] =
        std::string(utf8_prefix(lenient::text_or_empty(lenient::member_or_null(material, "context")), 800));
    out["ai_prompt_preview"] = lenient::text_or_empty(lenient::member_or_null(material, "system_extra"));
    // The previews are filled by now, so the material for the AI can be inspected without a
    // request being made.
    if (!with_ai) return out;
    try {
        // As the live path takes it: only a text is an answer. A value of
        // another type is what the buyer would never see, so the dry run
        // names it instead of showing it as the AI's reply.
        const host::AiAnswer answer = ai.generate_reply(kPlanTestUserId, sample, ctx, material);
        if (answer.kind == host::AiAnswer::Kind::other) {
            out["ai_error"] = ai_not_text(answer.type_name);
        } else if (answer.is_text() && !answer.text.empty()) {
            out["ai_reply"] = answer.text;
        } else {
            // Reached by a text answer that is empty as well as by an answer that is neither text
            // nor of another type.
            out["ai_error"] = std::string(kAiEmptyAnswer);
        }
    } catch (const host::AiAgentError& e) {
        out["ai_error"] = e.type_name + ": " + e.text;
    } catch (const std::exception& e) {
        out["ai_error"] = std::string("RuntimeError: ") + e.what();
    }
    try {
        ai.clear_context(kPlanTestUserId);
    } catch (const std::exception&) {
        // Forgetting the probe conversation is housekeeping; the result stands.
    }
    return out;
}

}  // namespace sh::live
