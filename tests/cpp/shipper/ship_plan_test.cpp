/*
 * Checks the step from settings to a shipping plan and from a plan's text to the message.
 * deliver_type_of settles the type of one rule, build_plan picks a rule for an item id and
 * normalises its fields, and the render functions fill placeholders. The tests also fix which bad
 * values are repaired, which are reported in the plan's "error" field and which are thrown. The
 * rendering tests change TZ for the whole process and unset it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/clock.h"
#include "cardpool/card_values.h"
#include "shipper/render_vars.h"
#include "shipper/ship_plan.h"

using namespace sh;
using sh::ship::build_plan;
using sh::ship::deliver_type_of;

namespace {

// The rules are set after extra is copied, so they win over a "rules" key in it.
Json ship_of(const char* rules_json, Json extra = Json::object()) {
    Json ship = extra;
    ship["rules"] = Json::parse(rules_json);
    return ship;
}

}  // namespace

TEST(DeliverType, RulesOldAndNew) {
    const struct {
        const char* rule;
        const char* type;
    } cases[] = {
        {R"({"deliver_type": " CARD "})", "card"},
        {R"({"deliver_type": "api"})", "api"},
        {R"({"content_type": "IMAGE"})", "image"},
        {R"({"deliver_type": "video", "content_type": " image"})", "image"},
        {R"({"deliver_type": "video"})", "text"},
        {R"({"deliver_type": null, "content_type": null})", "text"},
        {R"({})", "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(deliver_type_of(Json::parse(c.rule)), c.type) << c.rule;
    // A rule that is not an object throws and does not fall back to "text".
    EXPECT_THROW(deliver_type_of(Json("card")), ship::AttributeError);
}

TEST(BuildPlan, FirstEnabledMatchingRuleWins) {
    // The second rule wins although its "enabled" is the text "false": non-empty text counts as
    // on, and only the real false of the first rule disables it. Its id, type and content are
    // trimmed, but the item name keeps its blanks.
    const Json ship = ship_of(R"([
        {"item_id": "100", "enabled": false, "content": "disabled"},
        {"item_id": " 100 ", "enabled": "false", "content": "  first  ", "units": "3", "price": "9.5",
         "cost": 2, "item_name": " Name ", "deliver_type": "Link"},
        {"item_id": "100", "content": "second"}])");
    const Json plan = build_plan(ship, "100");
    EXPECT_EQ(plan.dump(), Json::parse(R"({"rule": "商品规则[100]", "item_id": "100", "units": 3, "price": 9.5,
        "cost": 2.0, "deliver_type": "link", "content": "first", "item_name": " Name ", "error": ""})")
                               .dump());
    // The given id is compared as passed: a trailing blank matches nothing.
    EXPECT_EQ(build_plan(ship, "100 ")["rule"], "商品[100 ]");
}

TEST(BuildPlan, ContentAndUnitsTable) {
    const struct {
        const char* rule;
        const char* content;
        std::int64_t units;
        const char* error;
    } cases[] = {
        {R"({"item_id": "7", "deliver_type": "image", "image": " a.png "})", "a.png", 1, ""},
        {R"({"item_id": "7", "deliver_type": "image"})", "", 1, "规则未填写发货内容"},
        {R"({"item_id": "7", "deliver_type": "card"})", "", 1, ""},
        {R"({"item_id": "7", "content": "x", "units": 0})", "x", 1, ""},
        {R"({"item_id": "7", "content": "x", "units": ""})", "x", 1, ""},
        {R"({"item_id": "7", "content": "x", "units": null})", "x", 1, ""},
        {R"({"item_id": "7", "content": "x", "units": -4})", "x", 1, ""},
        {R"({"item_id": "7", "content": "x", "units": 2.7})", "x", 2, ""},
        {R"({"item_id": 7, "content": "x", "units": " 3 "})", "x", 3, ""},
    };
    for (const auto& c : cases) {
        // The brackets make a list of one rule out of the table's text.
        const Json plan = build_plan(ship_of((std::string("[") + c.rule + "]").c_str()), "7");
        EXPECT_EQ(plan["content"], c.content) << c.rule;
        EXPECT_EQ(plan["units"], c.units) << c.rule;
        EXPECT_EQ(plan["error"], c.error) << c.rule;
    }
}

TEST(BuildPlan, ConversionFailuresReachTheCaller) {
    // Units of "2.5" as text are refused, although the number 2.7 is accepted and cut: text must
    // hold a whole number.
    EXPECT_THROW(build_plan(ship_of(R"([{"item_id": "7", "units": "2.5"}])"), "7"), std::invalid_argument);
    EXPECT_THROW(build_plan(ship_of(R"([{"item_id": "7", "price": "cheap"}])"), "7"), std::invalid_argument);
    EXPECT_THROW(build_plan(ship_of(R"([{"item_id": "7", "cost": [1]}])"), "7"), cardpool::TypeError);
    // The first of these has a rule that is not an object, the second a rule list that is a
    // number; each has its own exception type.
    EXPECT_THROW(build_plan(ship_of(R"(["7"])"), "7"), ship::AttributeError);
    EXPECT_THROW(build_plan(ship_of("5"), "7"), cardpool::TypeError);
    // Without an id no rule is looked at.
    EXPECT_NO_THROW(build_plan(ship_of(R"(["7"])"), nullptr));
}

TEST(BuildPlan, DefaultContent) {
    const Json extra = Json::parse(R"({"use_default_when_no_match": true, "default_content": "  hello  "})");
    const Json ship = ship_of(R"([{"item_id": "8", "content": "eight"}])", extra);
    // No id, an empty id and an id without a rule all lead to the default content.
    for (const Json& id : {Json(nullptr), Json(""), Json("9")}) {
        const Json plan = build_plan(ship, id);
        EXPECT_EQ(plan["rule"], "默认发货内容");
        EXPECT_EQ(plan["deliver_type"], "text");
        EXPECT_EQ(plan["content"], "hello");
        EXPECT_EQ(plan["units"], 1);
        EXPECT_EQ(plan["price"], 0.0);
        EXPECT_EQ(plan["error"], "");
        // An empty id is recorded as null, so the plan never carries "" here; "9" is kept even
        // though no rule matched it.
        EXPECT_EQ(plan["item_id"], id == "9" ? Json("9") : Json(nullptr));
    }
    Json blank = ship;
    // A default of blanks alone is empty after trimming and is not used, even with the switch on.
    // The plan then has empty content and no error.
    blank["default_content"] = "   ";
    EXPECT_EQ(build_plan(blank, "").dump(), Json::parse(R"({"rule": "未知商品", "item_id": null, "units": 1,
        "price": 0.0, "cost": 0.0, "deliver_type": "text", "content": "", "item_name": "", "error": ""})")
                                                .dump());
    // A matched but unusable rule is not replaced by the default.
    const Json empty_rule = build_plan(ship_of(R"([{"item_id": "8"}])", extra), "8");
    EXPECT_EQ(empty_rule["rule"], "商品规则[8]");
    EXPECT_EQ(empty_rule["error"], "规则未填写发货内容");
}

TEST(RenderVars, PlaceholdersInOrderOverTheReplacedText) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    const auto now = static_cast<std::time_t>(clock::wall());
    // localtime_r is not bound to reread TZ by itself, so tzset comes before it; otherwise this
    // date could be taken in another zone than the rendered one.
    std::tm tm{};
    ::tzset();
    ::localtime_r(&now, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);

    ship::RenderValues v;
    // Two values hold placeholders themselves. The key goes in before the dates and the item name
    // before the buyer, so both are filled by a later step: "K-{日期}" ends with today's date and
    // "{buyer}" becomes "B".
    v.key = "K-{日期}";
    v.item_id = "123";
    v.item_name = "{buyer}";
    v.buyer = "B";
    v.units = 0;
    const std::string out =
        ship::render_vars("{卡密}|{key}|{商品ID}{item_id}{itemId}|{商品名}|{数量}{units}|{其他}", v);
    // Units of 0 are written as "0" and not skipped as empty, and the unknown placeholder stays.
    EXPECT_EQ(out, "K-" + std::string(date) + "|K-" + date + "|123123123|B|00|{其他}");

    // An empty key leaves both key placeholders as written; the date is filled.
    const std::string kept = ship::render_vars("{卡密} {key} {日期} {时间} {买家}", ship::RenderValues{});
    // {时间} begins with the same date and adds the time, which is why the date is expected twice.
    EXPECT_TRUE(kept.starts_with(std::string("{卡密} {key} ") + date + " " + date + " ")) << kept;
    EXPECT_TRUE(kept.ends_with("{买家}")) << kept;

    // The loose form: values by their text form when truthy.
    EXPECT_EQ(ship::render_vars_loose(Json(nullptr), "k"), "");
    // The key is 0, which counts as empty, so {key} stays as written; the number 42 and the text
    // "5" are filled in.
    EXPECT_EQ(ship::render_vars_loose("{item_id}/{units}/{key}", 0, 42, "", "", "5"), "42/5/{key}");
    // Units are converted even when the text has no placeholder for them.
    EXPECT_THROW(ship::render_vars_loose("x", "", "", "", "", "many"), std::invalid_argument);
    ::unsetenv("TZ");
    ::tzset();
}

TEST(RenderVars, DateFollowsTheTimeZone) {
    ::setenv("TZ", "UTC", 1);
    const std::string utc = ship::render_vars("{时间}", {});
    ::setenv("TZ", "Etc/GMT-14", 1);  // UTC+14
    // Etc zone names carry the reversed sign, which is why a minus lies ahead of UTC.
    const std::string ahead = ship::render_vars("{时间}", {});
    ::unsetenv("TZ");
    ::tzset();
    // The form is "YYYY-MM-DD HH:MM", 16 characters with the hour at offset 11. The sizes are
    // asserted first because substr throws beyond the end.
    ASSERT_EQ(utc.size(), 16u);
    ASSERT_EQ(ahead.size(), 16u);
    // With 20 in UTC the other reading is (20 + 14) % 24 = 10, or 11 if the hour turned between
    // the two calls.
    const int utc_hour = std::stoi(utc.substr(11, 2)), ahead_hour = std::stoi(ahead.substr(11, 2));
    // Minutes may tick between the two readings; the hour is 14 apart modulo a day.
    EXPECT_TRUE((utc_hour + 14) % 24 == ahead_hour || (utc_hour + 15) % 24 == ahead_hour) << utc << " / " << ahead;
}
