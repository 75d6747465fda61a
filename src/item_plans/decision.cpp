/*
 * Picks the answer to a message by trying the possible sources in turn and returning at the first
 * that can reply, and also renders a plan as a one-line summary. Each outcome is built by
 * make_decision(), so the records share their basic fields. The keyword hit is worked out once at
 * the start and travels through the later steps, both as material for the AI and as the "matched"
 * field. Plans, items and settings are read leniently, so missing or oddly typed fields fall back
 * to defaults.
 */
#include "item_plans/decision.h"

#include <vector>

#include "base/lenient.h"
#include "base/pyish.h"
#include "item_plans/ai_context.h"
#include "item_plans/clip.h"
#include "item_plans/keywords.h"

namespace sh::plans {

namespace {

// The plan's AI mode: "inherit" when missing or empty, lower-cased, not trimmed.
std::string ai_mode(const Json& plan) {
    std::string mode = lenient::text_or_empty(lenient::member_or_null(lenient::member_or_null(plan, "ai"), "mode"));
    return mode.empty() ? "inherit" : py_lower(mode);
}

// Unlike lenient::text_or_empty, this keeps a truthy value as it is, so a number stays a number in
// the record.
Json text_or_empty(const Json& v) { return lenient::is_present(v) ? v : Json(""); }

}  // namespace

std::optional<GlobalMatch> global_match_from_record(const Json& record) {
    if (!lenient::is_present(record)) return std::nullopt;
    GlobalMatch m;
    m.payload = lenient::text_or_empty(lenient::member_or_null(record, "payload"));
    m.name = lenient::text_or_empty(lenient::member_or_null(record, "name"));
    m.kind = lenient::text_or_empty(lenient::member_or_null(record, "kind"));
    // An empty or missing kind must not replace the struct's default, so "text" is put back.
    if (m.kind.empty()) m.kind = "text";
    return m;
}

Json make_decision(const Json& action, const Json& reply, const Json& rule, const Json& kind, const Json& reason,
                   const std::vector<std::pair<std::string, Json>>& extra) {
    Json out = Json::object();
    out["action"] = action;
    out["reply"] = text_or_empty(reply);
    out["rule"] = text_or_empty(rule);
    out["kind"] = lenient::is_present(kind) ? kind : Json("text");
    out["reason"] = text_or_empty(reason);
    // The extras are written last, so one that uses a basic key such as "reply" would replace the
    // value set above.
    for (const auto& [key, value] : extra) out[key] = value;
    return out;
}

Json decide(const Json& plan_in, const Json& item_in, std::string_view text, const Json& reply_cfg_in,
            const std::optional<GlobalMatch>& global_match, bool ai_available) {
    // Anything that is not an object is read as this empty one, so the lookups below find nothing.
    // It is static, so the references bound to it stay valid.
    static const Json kEmpty = Json::object();
    const Json& plan = plan_in.is_object() ? plan_in : kEmpty;
    const Json& item = item_in.is_object() ? item_in : kEmpty;
    const Json& cfg = reply_cfg_in.is_object() ? reply_cfg_in : kEmpty;

    // The default plan (no item id) is never on; its AI section still counts.
    const bool plan_on = lenient::switch_of(lenient::member_or_null(plan, "enabled"), true) &&
                         lenient::is_present(lenient::member_or_null(plan, "item_id"));
    // match_plan_keywords() checks "enabled" itself but not "item_id"; the guard here is what
    // keeps the default plan's keywords from answering.
    const Json matched = plan_on ? match_plan_keywords(plan, text, item) : Json();
    const bool hit = !matched.is_null();

    const Json& stored_kw_mode = lenient::member_or_null(plan, "kw_mode");
    const Json kw_mode = lenient::is_present(stored_kw_mode) ? stored_kw_mode : Json("fixed");
    // In any other mode the hit does not answer by itself: it is carried on in matched and in the
    // AI material.
    if (hit && kw_mode == "fixed") {
        const bool builtin = lenient::is_present(lenient::member_or_null(matched, "builtin"));
        return make_decision(
            "fixed", expand_placeholders(lenient::member_or_null(matched, "reply"), item, plan),
            builtin ? "商品简介" : "商品关键词[" + lenient::host_text(lenient::member_or_null(matched, "rule")) + "]",
            lenient::member_or_null(matched, "kind"),
            std::string("命中该商品的专属") + (builtin ? "简介回复" : "关键词"),
            {{"matched", matched}, {"ai_ctx", nullptr}});
    }

    const std::string mode = ai_mode(plan);
    // A mode other than "on" and "inherit" wants no AI, whatever ai_available says.
    const bool wants_ai = mode == "on" || (mode == "inherit" && ai_available);
    // Only a plan that insists on AI gets the note: with ai_available false, "on" sets it, while
    // "inherit" moves on to the rules silently.
    const Json note = mode == "on" && !ai_available ? Json(kAiUnavailableNote) : Json("");
    if (wants_ai && ai_available) {
        Json material = build_ai_context(plan, item, matched);
        // Without context, extra instructions or a keyword hit the AI would know nothing special
        // about this item, so the chain goes on, even in mode "on".
        if (lenient::is_present(material["context"]) || lenient::is_present(material["system_extra"]) || hit) {
            std::string reason = mode == "on" ? "该商品指定必须用 AI" : "跟随全局 AI";
            if (hit) reason += "（已把命中的商品关键词答案一并交给 AI 参考）";
            return make_decision("ai", "", "AI 智能客服（商品专属）", "text", reason,
                                 {{"matched", matched}, {"ai_ctx", std::move(material)}});
        }
    }

    // This step does not depend on plan_on, so a global rule can answer for an item whose plan is
    // disabled or missing.
    if (global_match) {
        return make_decision("keyword", global_match->payload, "关键词[" + global_match->name + "]",
                             global_match->kind.empty() ? "text" : global_match->kind, "命中全局关键词规则",
                             {{"matched", matched}, {"ai_ctx", nullptr}, {"fallback_note", note}});
    }

    // plan_on is needed again here: the AI step above also runs for plans that are off, and their
    // fallback text must not be sent.
    if (const Json& talk = lenient::member_or_null(plan, "talk"); plan_on && lenient::is_present(talk)) {
        return make_decision("talk", expand_placeholders(talk, item, plan),
                             "商品兜底话术[" + lenient::host_text(lenient::member_or_null(plan, "item_id")) + "]",
                             "text", "没命中关键词，用该商品的兜底话术",
                             {{"matched", matched}, {"ai_ctx", nullptr}, {"fallback_note", note}});
    }

    // A missing switch counts as on. An empty reply text does not end the chain here but falls
    // through to "none".
    if (lenient::switch_of(lenient::member_or_null(cfg, "use_default_reply"), true)) {
        const std::string reply = lenient::member_trimmed_if_truthy(cfg, "default_reply");
        if (!reply.empty()) {
            return make_decision("default", reply, "默认回复", "text", "都没命中，用默认回复",
                                 {{"matched", matched}, {"ai_ctx", nullptr}, {"fallback_note", note}});
        }
    }

    // With mode "on", no AI and no other reply, the note serves both as the reason and as
    // fallback_note.
    return make_decision("none", "", "", "text",
                         lenient::is_present(note) ? note : Json("没有可用回复（默认回复已关闭或为空）"),
                         {{"matched", matched}, {"ai_ctx", nullptr}, {"fallback_note", note}});
}

std::string plan_summary(const Json& plan) {
    // Only the item id decides whether a plan counts as configured; "enabled" is not looked at.
    if (!plan.is_object() || !lenient::is_present(lenient::member_or_null(plan, "item_id"))) return "未配置";
    std::vector<std::string> parts;
    size_t enabled_rules = 0;
    if (const Json& keywords = lenient::member_or_null(plan, "keywords"); keywords.is_array()) {
        for (const auto& rule : keywords) {
            if (!rule.is_object()) continue;
            const Json& enabled = lenient::member_or_null(rule, "enabled");
            // The same test as in match_plan_keywords(): a missing flag means enabled, and only a
            // falsy value that is not null turns the rule off. Keep the two in step, or the count
            // will differ from the rules that are tried.
            if (enabled.is_null() || lenient::is_present(enabled)) ++enabled_rules;
        }
    }
    if (enabled_rules) parts.push_back("专属关键词 " + std::to_string(enabled_rules) + " 条");
    if (lenient::is_present(lenient::member_or_null(plan, "talk"))) parts.push_back("兜底话术");
    if (lenient::is_present(lenient::member_or_null(plan, "desc_reply"))) parts.push_back("回商品简介");
    const std::string mode = ai_mode(plan);
    // Every mode besides "on" and "off" is shown as following the global setting.
    parts.push_back(mode == "on" ? "AI 必用" : mode == "off" ? "不用 AI" : "AI 跟随全局");
    // A prompt made only of white space is not listed, nor is one on a plan with AI off.
    if (mode != "off" &&
        !lenient::trimmed_text_or_empty(lenient::member_or_null(lenient::member_or_null(plan, "ai"), "prompt")).empty())
        parts.push_back("专属提示词");
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " · ";
        out += parts[i];
    }
    return out;
}

}  // namespace sh::plans
