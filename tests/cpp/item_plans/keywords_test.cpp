/*
 * Pins how a plan's own rules answer a buyer message and how reply templates are filled in.
 * match_plan_keywords tries the enabled rules in order and returns the first hit as an object with
 * reply, rule, kind and builtin; if none fits, a description question may be answered from the
 * item's text. A null result means the plan has no answer. The placeholder table checks
 * expand_placeholders separately, including the order in which the values are substituted.
 */
#include <gtest/gtest.h>

#include "item_plans/keywords.h"
#include "item_plans/plan.h"

using namespace sh;
using namespace sh::plans;

namespace {

Json J(const char* text) { return parse_json(text); }

// Splices both arguments into the JSON as raw text. A non-empty extra must therefore start with a
// comma, as in `, "desc_reply": true`, or the text does not parse.
Json plan_with(const char* keywords, const char* extra = "") {
    return normalize_plan(J((std::string(R"({"item_id": "1", "keywords": )") + keywords + extra + "}").c_str()));
}

}  // namespace

TEST(PlanKeywords, MatchTable) {
    // The whole result object is compared, so a new or renamed field breaks each row that expects
    // a hit. An unnamed rule is reported by its position counted from 1, a named one by its name.
    struct Case {
        Json plan;
        const char* text;
        Json want;  // null: no hit
    } cases[] = {
        // plain keyword: case-insensitive containment, no word boundaries
        {plan_with(R"([{"keyword": "ABC", "reply": "r", "regex": false}])"), "xxabcxx",
         J(R"({"reply": "r", "rule": "商品关键词1", "kind": "text", "builtin": false})")},
        {plan_with(R"([{"keyword": "ABC", "reply": "r", "regex": false}])"), "a b c", Json()},
        {plan_with(R"([{"keyword": "ΣΑΣ", "reply": "r", "regex": false}])"), "σας",
         J(R"({"reply": "r", "rule": "商品关键词1", "kind": "text", "builtin": false})")},
        // a keyword without `regex` is a pattern
        {plan_with(R"([{"keyword": "a.c", "reply": "r"}])"), "ac", Json()},
        {plan_with(R"([{"keyword": "a.c", "reply": "r"}])"), "xAbCx",
         J(R"({"reply": "r", "rule": "商品关键词1", "kind": "text", "builtin": false})")},
        {plan_with(R"([{"keyword": "包邮?吗", "reply": "r"}])"), "包吗",
         J(R"({"reply": "r", "rule": "商品关键词1", "kind": "text", "builtin": false})")},
        {plan_with(R"([{"keyword": "^HI\\d+$", "reply": "r", "name": "编号"}])"), "hi٣",
         J(R"({"reply": "r", "rule": "编号", "kind": "text", "builtin": false})")},
        {plan_with(R"([{"keyword": "\\u53d1\\u8d27", "reply": "r"}])"), "什么时候发货",
         J(R"({"reply": "r", "rule": "商品关键词1", "kind": "text", "builtin": false})")},
        // numbering counts every rule, skipped ones too
        {plan_with(
             R"([{"keyword": "a", "reply": "1", "enabled": false}, {"keyword": "a", "reply": "2"}, {"keyword": "a", "reply": "3"}])"),
         "a", J(R"({"reply": "2", "rule": "商品关键词2", "kind": "text", "builtin": false})")},
        {plan_with(R"([{"keyword": "图", "kind": "image", "image": "data/images/a.png"}])"), "有图吗",
         J(R"({"reply": "data/images/a.png", "rule": "商品关键词1", "kind": "image", "builtin": false})")},
        // disabled plan and blank messages give nothing
        {plan_with(R"([{"keyword": "a", "reply": "1"}])", R"(, "enabled": false, "desc_reply": true)"), "a 详情",
         Json()},
        {plan_with(R"([{"keyword": " ", "reply": "1", "regex": false}])"), "   ", Json()},
        {Json::object(), "a", Json()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_plan_keywords(c.plan, c.text), c.want) << c.plan.dump() << " / " << c.text;
}

TEST(PlanKeywords, InvalidPatternIsSkippedWithWarningEveryTime) {
    // "(a" has an unclosed group and cannot compile. The rule after it must still get its turn, so
    // one bad pattern does not silence the plan.
    const Json plan = plan_with(R"([{"keyword": "(a", "reply": "bad"}, {"keyword": "a", "reply": "good"}])");
    // The second round proves that the warning is repeated for a pattern already seen, so
    // remembering a failed pattern must not swallow the message.
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        const Json hit = match_plan_keywords(plan, "a");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(hit["reply"], "good");
        // The warning quotes the keyword and puts the engine's own message between the
        // parentheses; that part is left unchecked because its wording belongs to the engine.
        EXPECT_NE(log.find("商品关键词[(a] 正则无效("), std::string::npos) << log;
        EXPECT_NE(log.find(")，已跳过"), std::string::npos) << log;
    }
    // A pattern that backtracks without end gives up at the engine's limit.
    const Json slow = plan_with(R"([{"keyword": "(a+)+$", "reply": "slow"}, {"keyword": "b", "reply": "next"}])");
    testing::internal::CaptureStderr();
    // The trailing "b" keeps "$" from matching after the run of a's, and 40 a's can be split into
    // groups in 2^39 ways. Giving up is reported like an invalid pattern, and the next rule
    // answers.
    const Json hit = match_plan_keywords(slow, std::string(40, 'a') + "b");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hit["reply"], "next");
    EXPECT_NE(log.find("正则无效("), std::string::npos) << log;
}

TEST(PlanKeywords, DescriptionAnswer) {
    const Json plan = plan_with(R"([{"keyword": "价格", "reply": "看标价"}])", R"(, "desc_reply": true)");
    // The default limit of 400 falls just after the space: 399 x's plus the blank. The blank is
    // trimmed before the ellipsis is added, so the reply ends in "x…".
    const std::string desc = std::string(399, 'x') + " " + std::string(100, 'y');  // 500 characters
    // The outer blanks must go before counting, otherwise the cut would land two characters
    // earlier.
    const Json item = {{"desc", "  " + desc + "  "}};

    const Json hit = match_plan_keywords(plan, "介绍一下", item);
    EXPECT_EQ(hit, Json({{"reply", std::string(kDefaultDescPrefix) + std::string(399, 'x') + "…"},
                         {"rule", "商品简介"},
                         {"kind", "text"},
                         {"builtin", true}}));
    EXPECT_EQ(match_plan_keywords(plan, "价格和详情", item)["reply"], "看标价");  // keyword wins
    // Without a usable description there is nothing to quote, so a missing item and a blank text
    // both give no hit instead of a bare prefix.
    EXPECT_TRUE(match_plan_keywords(plan, "介绍一下").is_null());
    EXPECT_TRUE(match_plan_keywords(plan, "介绍一下", Json{{"desc", " \n "}}).is_null());
    EXPECT_TRUE(match_plan_keywords(plan, "你好", item).is_null());
    EXPECT_TRUE(match_plan_keywords(plan_with("[]"), "介绍一下", item).is_null());  // desc_reply off
    for (const char* q : {"有什么功能", "是啥", "怎样的", "规格"}) EXPECT_TRUE(is_desc_question(q)) << q;
}

TEST(Placeholders, Table) {
    // A plan that was not completed is accepted here; the desc_max in it is what cuts {简介}.
    const Json plan = {{"desc_max", 40}};
    // Numeric prices print with six significant digits, so 1500000 gives "1.5e+06". A price of 0
    // lets price_text through with its blanks kept, and a price stored as text gives nothing.
    // Unknown names in braces stay as written.
    struct Case {
        Json text;
        Json item;
        std::string want;
    } cases[] = {
        {Json("无占位符"), Json(), "无占位符"},
        {Json(), Json{{"title", "t"}}, ""},
        {Json(5), Json(), "5"},
        {Json("{价格}"), Json{{"price", 88}}, "88"},
        {Json("{价格}"), Json{{"price", 12.5}}, "12.5"},
        {Json("{价格}"), Json{{"price", 1500000}}, "1.5e+06"},
        {Json("{价格}"), Json{{"price", 0.0001234567}}, "0.000123457"},
        {Json("{价格}"), Json{{"price", 0}, {"price_text", " 面议 "}}, " 面议 "},
        {Json("{价格}"), Json{{"price", "88"}}, ""},
        {Json("{价格}"), Json::object(), ""},
        {Json("{简介}|{简介}"), Json{{"desc", std::string(50, 'd')}},
         std::string(40, 'd') + "…|" + std::string(40, 'd') + "…"},
        {Json("{标题}/{商品ID}/{其他}/{"), Json{{"title", " 标题 "}, {"item_id", 123}}, " 标题 /123/{其他}/{"},
        {Json("{简介}"), Json{{"desc", "见{标题}"}, {"title", "T"}}, "见T"},  // later placeholders fill earlier values
        {Json("{商品ID}"), Json{{"item_id", "{标题}"}, {"title", "T"}}, "{标题}"},  // never the other way
    };
    for (const auto& c : cases) EXPECT_EQ(expand_placeholders(c.text, c.item, plan), c.want) << c.text.dump();
    // Without a plan argument the description limit is 400.
    EXPECT_EQ(expand_placeholders(Json("{简介}"), Json{{"desc", std::string(500, 'd')}}), std::string(400, 'd') + "…");
}
