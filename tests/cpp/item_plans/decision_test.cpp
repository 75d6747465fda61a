/*
 * Pins how one buyer message becomes a reply decision, and what the AI is told when it has to
 * answer. Raw plan JSON is completed by normalize_plan or find_plan and handed to decide, which
 * tries a fixed keyword or description answer, then the AI, a global keyword match, the plan's own
 * talk and the default reply, and ends in "none". When the AI is chosen, the decision carries a
 * context in ai_ctx; the tests further down check build_ai_context and the one-line plan_summary
 * on their own. The expected strings are user-visible text, compared character by character.
 */
#include <gtest/gtest.h>

#include "item_plans/ai_context.h"
#include "item_plans/decision.h"
#include "item_plans/plan.h"

using namespace sh;
using namespace sh::plans;

namespace {

Json J(const char* text) { return parse_json(text); }

// Expected reason when the chain runs out. A default reply that is switched off and one that is
// blank share this text; a plan that insists on the AI while it is unavailable reports
// kAiUnavailableNote instead.
constexpr const char* kNoReply = "没有可用回复（默认回复已关闭或为空）";

}  // namespace

// (plan mode, keyword hit, AI available, global match, fallback, default) -> action, text, reason
TEST(ReplyDecision, Chain) {
    // One walk through the chain. The ai and global flags say what the caller offers, not what
    // must win: the first row offers both, and the fixed keyword still answers.
    struct Case {
        const char* label;
        const char* plan;  // stored plan, completed with item id "1" unless it names its own
        const char* text;
        bool ai;
        bool global;
        const char* cfg;
        const char* action;
        const char* reply;
        const char* rule;
        const char* reason;
        // An empty string differs from nullptr: the field must then be present and blank. In the
        // table the fixed and ai outcomes lack the field, while talk, keyword, default and none
        // carry it.
        const char* note;  // nullptr: no fallback_note field
    } cases[] = {
        {"fixed hit wins over AI on",
         R"({"kw_mode": "fixed", "ai": {"mode": "on"}, "keywords": [{"keyword": "发货", "reply": "今天发 {商品ID}"}]})",
         "发货吗", true, true, "{}", "fixed", "今天发 1", "商品关键词[商品关键词1]", "命中该商品的专属关键词", nullptr},
        {"builtin description answer", R"({"desc_reply": true, "desc_prefix": "P:"})", "详情呢", false, false, "{}",
         "fixed", "P:好东西", "商品简介", "命中该商品的专属简介回复", nullptr},
        {"ai-mode hit goes to the AI", R"({"kw_mode": "ai", "keywords": [{"keyword": "发货", "reply": "今天"}]})",
         "发货吗", true, true, "{}", "ai", "", "AI 智能客服（商品专属）",
         "跟随全局 AI（已把命中的商品关键词答案一并交给 AI 参考）", nullptr},
        {"mode on, AI available", R"({"ai": {"mode": "on"}})", "你好", true, false, "{}", "ai", "",
         "AI 智能客服（商品专属）", "该商品指定必须用 AI", nullptr},
        {"ai-mode hit with AI off falls through",
         R"({"kw_mode": "ai", "ai": {"mode": "off"}, "talk": "兜底 {标题}", "keywords": [{"keyword": "发货", "reply": "今天"}]})",
         "发货吗", true, false, "{}", "talk", "兜底 好物", "商品兜底话术[1]", "没命中关键词，用该商品的兜底话术", ""},
        {"inherit without AI: global rule", R"({"talk": "兜底"})", "你好", false, true, "{}", "keyword", "全局 {标题}",
         "关键词[问候]", "命中全局关键词规则", ""},
        {"mode on without AI: global rule with note", R"({"ai": {"mode": "on"}})", "你好", false, true, "{}", "keyword",
         "全局 {标题}", "关键词[问候]", "命中全局关键词规则", kAiUnavailableNote.data()},
        {"mode on without AI: nothing, note as reason", R"({"ai": {"mode": "on"}})", "你好", false, false,
         R"({"use_default_reply": false, "default_reply": "x"})", "none", "", "", kAiUnavailableNote.data(),
         kAiUnavailableNote.data()},
        {"default reply, trimmed and unexpanded", R"({"ai": {"mode": "off"}})", "你好", true, false,
         R"({"default_reply": "  稍等 {标题} "})", "default", "稍等 {标题}", "默认回复", "都没命中，用默认回复", ""},
        {"default switched off by text", R"({"ai": {"mode": "off"}})", "你好", false, false,
         R"({"use_default_reply": "false", "default_reply": "稍等"})", "none", "", "", kNoReply, ""},
        {"blank default reply", R"({"ai": {"mode": "off"}})", "你好", false, false, R"({"default_reply": "   "})",
         "none", "", "", kNoReply, ""},
        {"disabled plan: no keyword, no talk, AI still by mode",
         R"({"enabled": "no", "talk": "兜底", "keywords": [{"keyword": "发货", "reply": "今天"}]})", "发货吗", true,
         false, "{}", "ai", "", "AI 智能客服（商品专属）", "跟随全局 AI", nullptr},
        {"disabled plan without AI",
         R"({"enabled": false, "talk": "兜底", "keywords": [{"keyword": "发货", "reply": "今天"}]})", "发货吗", false,
         false, R"({"default_reply": "默认"})", "default", "默认", "默认回复", "都没命中，用默认回复", ""},
        {"default plan: talk never sent", R"({"item_id": "", "talk": "兜底", "ai": {"mode": "off"}})", "你好", false,
         false, "{}", "none", "", "", kNoReply, ""},
    };
    // Source of the placeholder values: "今天发 {商品ID}" becomes "今天发 1" and "兜底 {标题}" becomes "兜底
    // 好物".
    const Json item = {{"item_id", "1"}, {"title", "好物"}, {"desc", "好东西"}};
    // The braces in this reply must come out untouched, because decide expands placeholders in the
    // plan's own answers but not in global or default ones. The empty last member must still yield
    // kind "text".
    const GlobalMatch global{"全局 {标题}", "问候", ""};
    for (const auto& c : cases) {
        Json stored = J(c.plan);
        // A plan that names its own id keeps it, even when it is empty. The last row depends on
        // this: its empty id makes it the default plan, whose talk is skipped, so the chain ends
        // in "none".
        const Json plan = normalize_plan(stored, stored.contains("item_id") ? stored["item_id"] : Json("1"));
        const Json d = decide(plan, item, c.text, J(c.cfg), c.global ? std::optional(global) : std::nullopt, c.ai);
        EXPECT_EQ(d["action"], c.action) << c.label;
        EXPECT_EQ(d["reply"], c.reply) << c.label;
        EXPECT_EQ(d["rule"], c.rule) << c.label;
        // Holds for each row, the "none" outcomes included, so a caller can read kind without
        // looking at action first.
        EXPECT_EQ(d["kind"], "text") << c.label;
        EXPECT_EQ(d["reason"], c.reason) << c.label;
        if (c.note) EXPECT_EQ(d["fallback_note"], c.note) << c.label;
        else EXPECT_FALSE(d.contains("fallback_note")) << c.label;
        // The context is non-null exactly when the action is "ai". The std::string wrapper is
        // needed because comparing a const char* with a literal would compare addresses.
        EXPECT_EQ(d["ai_ctx"].is_null(), std::string(c.action) != "ai") << c.label;
    }
}

TEST(ReplyDecision, HitIsCarriedAndMaterialBuilt) {
    // In "ai" keyword mode a hit is reference material for the AI, not an answer. With the AI off
    // and no talk or default reply the action is "none", yet the hit is still reported under
    // "matched".
    const Json plan = normalize_plan(J(R"({"kw_mode": "ai", "ai": {"mode": "off"},
        "keywords": [{"keyword": "图", "kind": "image", "image": "a.png"}]})"),
                                     Json("1"));
    const Json d = decide(plan, Json::object(), "有图吗", Json(), std::nullopt, false);
    EXPECT_EQ(d["action"], "none");
    EXPECT_EQ(d["matched"]["kind"], "image");

    // The same rule without kw_mode completes to "fixed", so it answers directly. For an image the
    // reply field holds the image path.
    const Json fixed =
        normalize_plan(J(R"({"keywords": [{"keyword": "图", "kind": "image", "image": "a.png"}]})"), Json("1"));
    const Json f = decide(fixed, Json::object(), "有图吗");
    EXPECT_EQ(f["action"], "fixed");
    EXPECT_EQ(f["kind"], "image");
    EXPECT_EQ(f["reply"], "a.png");

    // The payload of a record becomes the reply and its kind is kept, so a global rule can send an
    // image too. An empty or null record means no match, checked below.
    const auto g = global_match_from_record(J(R"({"payload": "b.png", "name": "图", "kind": "image"})"));
    const Json k = decide(normalize_plan(J("{}")), Json(), "x", Json(), g, false);
    EXPECT_EQ(k["kind"], "image");
    EXPECT_EQ(k["reply"], "b.png");
    EXPECT_FALSE(global_match_from_record(Json::object()).has_value());
    EXPECT_FALSE(global_match_from_record(Json()).has_value());

    // The default plan with an item id in the context: the item line alone is material.
    const Json ai = decide(find_plan(Json(), Json("")), Json{{"item_id", "55"}}, "在吗", Json(), std::nullopt, true);
    EXPECT_EQ(ai["action"], "ai");
    // A missing title is spelled out in the item line instead of dropping the line, so the id
    // alone is enough for the AI to be chosen.
    EXPECT_EQ(ai["ai_ctx"]["context"], "【买家正在咨询的商品】（未同步到标题）（商品ID 55）");
    // Nothing to give the AI: the chain goes on.
    EXPECT_EQ(decide(find_plan(Json(), Json("")), Json::object(), "在吗", Json(), std::nullopt, true)["action"],
              "none");
}

TEST(AiContext, Blocks) {
    // Both keys exist even when there is nothing to say, so callers can read them without a check.
    EXPECT_EQ(build_ai_context(Json::object()), J(R"({"system_extra": "", "context": ""})"));

    // k1 and k2 are disabled and placed first, to show that skipped rules do not use up places in
    // the question list. The 40 is the smallest desc_max that normalization keeps.
    Json stored = J(R"({"talk": "找 {标题}", "ai": {"prompt": "  简短  "}, "desc_max": 40, "keywords": [
        {"keyword": "k1", "reply": "r1", "enabled": false}, {"keyword": "k2", "reply": "r2", "enabled": false}]})");
    // Adds eight enabled rules, k3 to k10. The context lists the first six, k3 to k8, and the
    // 100-character answer of k3 is cut to 80 plus an ellipsis.
    for (int i = 3; i <= 10; ++i)
        stored["keywords"].push_back({{"keyword", "k" + std::to_string(i)},
                                      {"reply", i == 3 ? std::string(100, 'a') : "r" + std::to_string(i)}});
    const Json plan = normalize_plan(stored, Json("1"));
    const Json item = {{"item_id", "1"}, {"title", "好物"}, {"desc", std::string(50, 'd')}};
    // The third argument is the keyword hit; its reply is expanded with the item before it enters
    // the context, giving "命中 1".
    const Json ctx = build_ai_context(plan, item, J(R"({"reply": "命中 {商品ID}"})"));
    EXPECT_EQ(ctx["system_extra"], "简短");
    // Block order matters here: item line, description, talk, hit, other questions, joined by
    // single newlines. The 50-character description is cut to 40.
    const std::string want =
        "【买家正在咨询的商品】好物（商品ID 1）\n"
        "【该商品简介】\n" +
        std::string(40, 'd') +
        "…\n"
        "【店铺针对该商品的既定话术（口径参考，请用自然语言组织，不要整段照抄）】找 好物\n"
        "【买家这句话已命中该商品的既定答案，请优先按它回答，可润色但不得改变事实】命中 1\n"
        "【该商品已配好的其它问答（请保持一致，不要自相矛盾）】问「k3」→ 答「" +
        std::string(80, 'a') +
        "…」；问「k4」→ 答「r4」；"
        "问「k5」→ 答「r5」；问「k6」→ 答「r6」；问「k7」→ 答「r7」；问「k8」→ 答「r8」";
    EXPECT_EQ(ctx["context"], want);

    // Edits a plan after completion, so build_ai_context itself has to understand switches written
    // as text such as "off" and "none".
    Json quiet = plan;
    quiet["ai"]["use_desc"] = "off";
    quiet["ai"]["use_talk"] = "none";
    for (auto& k : quiet["keywords"]) k["enabled"] = false;
    // The item has a title but no id, and a title alone does not produce the item line.
    EXPECT_EQ(build_ai_context(quiet, Json{{"title", "无ID"}, {"desc", "d"}})["context"], "");
    // A missing switch counts as on, so the description block returns.
    quiet["ai"].erase("use_desc");
    EXPECT_EQ(build_ai_context(quiet, Json{{"title", "无ID"}, {"desc", "d"}})["context"], "【该商品简介】\nd");
}

TEST(PlanSummary, Lines) {
    // A map without an item id and a value that is no map both read as not configured, although
    // the first has a talk.
    EXPECT_EQ(plan_summary(J(R"({"talk": "x"})")), "未配置");
    EXPECT_EQ(plan_summary(Json("plan")), "未配置");
    EXPECT_EQ(plan_summary(normalize_plan(J("{}"), Json("1"))), "AI 跟随全局");
    // Four rules, one disabled: the summary counts the three that can fire.
    const Json full = normalize_plan(J(R"({"talk": "t", "desc_reply": true, "ai": {"mode": "on", "prompt": "p"},
        "keywords": [{"keyword": "a", "reply": "1"}, {"keyword": "b", "reply": "1"}, {"keyword": "c", "reply": "1"},
                     {"keyword": "d", "reply": "1", "enabled": false}]})"),
                                     Json("1"));
    EXPECT_EQ(plan_summary(full), "专属关键词 3 条 · 兜底话术 · 回商品简介 · AI 必用 · 专属提示词");
    // With the AI off the prompt is left out of the summary although it is still stored.
    Json off = full;
    off["ai"]["mode"] = "off";
    EXPECT_EQ(plan_summary(off), "专属关键词 3 条 · 兜底话术 · 回商品简介 · 不用 AI");
}
