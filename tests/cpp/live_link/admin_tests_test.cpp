// The admin user interface's dry runs of the reply rules and the per-item chain.
#include <gtest/gtest.h>

#include <memory>

#include "base/json.h"
#include "live_link/admin_tests.h"
#include "reply_rules/reply_rules.h"
#include "support/memory_config_store.h"
#include "support/reply_host_fakes.h"

using namespace sh;
using namespace sh::live;
using sh::testing::MemoryConfigStore;
using sh::testing::ScriptedAiAgent;

namespace {

Json j(const char* text) { return parse_json(text); }

// Both sections live in one store, shared because ReplyRules keeps a pointer while the functions
// under test take a reference to the same object. The listing defaults to an empty object, so a
// test of the rules alone has no items.
std::shared_ptr<MemoryConfigStore> store_with(const Json& reply, const Json& listing = Json::object()) {
    return std::make_shared<MemoryConfigStore>(Json{{"reply", reply}, {"listing", listing}});
}

// The second rule has no reply text: its image link is what a dry run reports as the reply.
const char* kRules = R"([
    {"keyword": "包邮", "reply": "全国包邮", "name": "邮费"},
    {"keyword": "图", "kind": "image", "image": "https://img.example/a.png", "name": "看图"}])";

}  // namespace

// Each row is a config without rules, a buyer's message and the expected report. A default reply
// counts as unmatched, yet still names 默认回复 as its rule. The switch is on when absent and follows
// plain truth otherwise, so the string "false" leaves it on while false, 0 and null turn it off.
// The default text is trimmed, and one of blanks only counts as none.
TEST(AdminRuleTest, GlobalRuleThenDefaultReplyByPlainTruth) {
    const struct {
        const char* reply_cfg;
        const char* text;
        bool matched;
        // Empty when neither a rule nor the default reply answers.
        const char* rule;
        const char* reply;
    } cases[] = {
        {R"({"use_default_reply": false, "default_reply": "在的"})", "包邮吗", true, "邮费", "全国包邮"},
        {R"({"default_reply": "在的"})", "来张图", true, "看图", "https://img.example/a.png"},
        {R"({"default_reply": "  在的，亲  "})", "你好", false, "默认回复", "在的，亲"},
        {R"({"use_default_reply": "false", "default_reply": "在的"})", "你好", false, "默认回复", "在的"},
        {R"({"use_default_reply": false, "default_reply": "在的"})", "你好", false, "", ""},
        {R"({"use_default_reply": 0, "default_reply": "在的"})", "你好", false, "", ""},
        {R"({"use_default_reply": null, "default_reply": "在的"})", "你好", false, "", ""},
        {R"({"default_reply": "   "})", "你好", false, "", ""},
        {R"({"default_reply": null})", "你好", false, "", ""},
        {R"({})", "你好", false, "", ""},
    };
    for (const auto& c : cases) {
        Json cfg = j(c.reply_cfg);
        cfg["rules"] = j(kRules);
        auto store = store_with(cfg);
        rules::ReplyRules rules(store);
        const Json r = test_reply(rules, *store, c.text);
        // Comparing the whole object makes an extra or missing key fail too.
        EXPECT_EQ(r, (Json{{"matched", c.matched}, {"rule", c.rule}, {"reply", c.reply}}))
            << c.reply_cfg << " " << c.text;
    }
}

// The requested id is turned into trimmed text, so 123456 and "  123456 " both become "123456".
// Stored listing ids are compared as they stand: the padded first entry is passed over, and of the
// two exact ones the earlier wins, giving 相机.
TEST(AdminRuleTest, ItemContextOfAnIdTheAdminNames) {
    auto store = store_with(j(R"({"item_rules": [{"item_id": "123456", "talk": " 兜底 "}]})"),
                            j(R"({"my_items": [{"item_id": " 123456 ", "title": "padded"},
                                               {"item_id": "123456", "title": "相机", "desc": "九成新"},
                                               {"item_id": "123456", "title": "second"}]})"));
    for (const Json& id : {Json(123456), Json("  123456 ")}) {
        const Json ctx = admin_item_context(*store, id);
        EXPECT_EQ(ctx["item_id"], "123456");
        EXPECT_EQ(ctx["title"], "相机");
        EXPECT_EQ(ctx["desc"], "九成新");
        EXPECT_EQ(ctx["talk"], "兜底");
        EXPECT_EQ(ctx["plan"]["item_id"], "123456");
    }
    store->fail_calls = true;  // an empty id reads nothing
    // Null, blank text and false all come down to the empty id, which must return before the
    // failing store is touched.
    for (const Json& id : {Json(), Json(""), Json("   "), Json(false)}) {
        const Json ctx = admin_item_context(*store, id);
        EXPECT_EQ(ctx["item_id"], "");
        EXPECT_EQ(ctx["title"], "");
        EXPECT_EQ(ctx["desc"], "");
        EXPECT_EQ(ctx["plan"]["item_id"], "");
    }
    // The order matters: the bare string comes first, so the search meets it before the entry that
    // would match.
    auto broken = store_with(Json::object(), j(R"({"my_items": ["x", {"item_id": "123456", "title": "相机"}]})"));
    EXPECT_EQ(admin_item_context(*broken, Json("123456"))["title"], "");  // the search ends silently
}

// The steps share one agent whose calls and clears add up, so their order counts: the checks for
// no calls must come before the first scripted answer.
TEST(AdminPlanTest, ReportsTheDecisionAndTheItemFacts) {
    const std::string desc(1000, 'd');
    // Item 123456 has its own 包邮 rule beside the global one, and the differing replies (包邮哦, 全国包邮)
    // show which layer answered. Item 777777 has only AI settings and no listing entry.
    auto store = store_with(
        Json{{"item_rules",
              j(R"([{"item_id": "123456", "keywords": [{"keyword": "包邮", "reply": "包邮哦", "name": "邮费"}]},
                                 {"item_id": "777777", "ai": {"mode": "on", "prompt": "  热情一点  "}}])")},
             {"rules", j(kRules)},
             {"default_reply", "在的"}},
        Json{{"my_items", Json::array({Json{{"item_id", "123456"}, {"title", "相机"}, {"desc", desc}}})}});
    rules::ReplyRules rules(store);
    ScriptedAiAgent ai;
    ai.enabled = false;

    // The last argument permits asking the agent, but a fixed reply settles the message first, so
    // no call is made.
    Json r = test_item_plan(*store, rules, ai, Json("123456"), Json("包邮吗"), true);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["has_plan"], true);
    EXPECT_EQ(r["action"], "fixed");
    EXPECT_EQ(r["reply"], "包邮哦");
    EXPECT_EQ(r["matched_keyword"], "邮费");
    EXPECT_EQ(r["title"], "相机");
    EXPECT_EQ(r["desc_len"], 1000);
    EXPECT_EQ(r["desc_preview"], desc.substr(0, 300));
    EXPECT_EQ(r["ai_enabled"], false);
    EXPECT_TRUE(ai.calls().empty());
    // The report's key order is checked as well, which works because Json iterates in insertion
    // order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "item_id", "has_plan", "plan_summary", "title", "desc_len",
                                              "desc_preview", "ai_enabled", "action", "rule", "reason", "reply",
                                              "matched_keyword", "ai_reply", "ai_error", "ai_context_preview",
                                              "ai_prompt_preview"}));

    // With no item and a null message no keyword can hit, which leaves the default reply.
    r = test_item_plan(*store, rules, ai, Json(""), Json());
    EXPECT_EQ(r["item_id"], "");
    EXPECT_EQ(r["plan_summary"], "未配置");
    EXPECT_EQ(r["action"], "default");
    EXPECT_EQ(r["reply"], "在的");

    // An item without a plan falls through to the global rules, reported as "keyword" where an
    // item's own rule gives "fixed".
    r = test_item_plan(*store, rules, ai, Json("999999"), Json("包邮吗"));
    EXPECT_EQ(r["has_plan"], false);
    EXPECT_EQ(r["plan_summary"], "未配置");
    EXPECT_EQ(r["desc_len"], 0);
    EXPECT_EQ(r["action"], "keyword");

    ai.enabled = true;
    // This message contains neither keyword, so the decision passes on to the AI step.
    r = test_item_plan(*store, rules, ai, Json("777777"), Json("能便宜吗"), false);
    EXPECT_EQ(r["action"], "ai");
    EXPECT_EQ(r["ai_prompt_preview"], "热情一点");
    EXPECT_NE(r["ai_context_preview"], "");
    EXPECT_EQ(r["ai_reply"], "");
    EXPECT_TRUE(ai.calls().empty());  // without with_ai the agent is not asked

    ai.script(std::string("  可以小刀  "));
    r = test_item_plan(*store, rules, ai, Json("777777"), Json("能便宜吗"), true);
    EXPECT_EQ(r["ai_reply"], "  可以小刀  ");
    EXPECT_EQ(r["ai_error"], "");
    ASSERT_EQ(ai.calls().size(), 1u);
    EXPECT_EQ(ai.calls()[0].user_id, "__plan_test__");
    EXPECT_EQ(ai.calls()[0].item["item_id"], "777777");

    ai.script(std::string(""));
    r = test_item_plan(*store, rules, ai, Json("777777"), Json("能便宜吗"), true);
    EXPECT_EQ(r["ai_reply"], "");
    EXPECT_EQ(r["ai_error"], "AI 返回为空（接口通了但没内容）");

    // Both the call and the clearing afterwards fail here; the report must still carry the call's
    // error, not the clearing's.
    ai.script(ScriptedAiAgent::Raise{"TimeoutError", "x"});
    ai.fail_clear = true;
    r = test_item_plan(*store, rules, ai, Json("777777"), Json("能便宜吗"), true);
    EXPECT_EQ(r["ai_error"], "TimeoutError: x");
    // One entry for each call that asked the agent; the very first dry run ended on a fixed reply
    // and adds none.
    EXPECT_EQ(ai.cleared(), (std::vector<std::string>{"__plan_test__", "__plan_test__", "__plan_test__"}));
}
