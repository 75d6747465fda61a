/*
 * Pins how stored reply plans are completed, merged and looked up. normalize_plan turns loosely
 * typed input into a full plan with each field present, using normalize_ai and normalize_keyword
 * for the nested parts. find_plan picks the first entry for an item, lays it over the shared
 * defaults with merge_raw_plan and completes the result; without an entry it returns the default
 * plan with an empty id. Odd values mostly fall back to a default, but containers of the wrong
 * type can raise PlanTypeError.
 */
#include <gtest/gtest.h>

#include "item_plans/plan.h"

using namespace sh;
using namespace sh::plans;

namespace {

Json J(const char* text) { return parse_json(text); }

}  // namespace

TEST(ReplyPlan, LegacyEntryCompletesToDefaults) {
    const Json plan = normalize_plan(J(R"({"item_id": "123", "talk": "  在的  "})"));
    // The order of the fields in this literal is part of the test: the dump comparison below fails
    // if two of them swap places.
    const Json want = {{"item_id", "123"},          {"enabled", true},     {"talk", "在的"},
                       {"keywords", Json::array()}, {"desc_reply", false}, {"desc_prefix", kDefaultDescPrefix},
                       {"desc_max", 400},           {"kw_mode", "fixed"},  {"ai", ai_defaults()}};
    EXPECT_EQ(plan, want);
    EXPECT_EQ(plan.dump(), want.dump());    // field order too
    EXPECT_EQ(normalize_plan(plan), plan);  // completion is idempotent
}

TEST(ReplyPlan, FieldCompletion) {
    // desc_max is read as a number, cut to an integer and held within 40 to 2000: 450.7 gives 450,
    // -3 gives 40 and 5000 gives 2000. Text that is no number, null and a boolean give 400. An
    // empty desc_prefix takes the default, but blanks around a given one are kept.
    struct Case {
        const char* raw;
        const char* field;
        Json want;
    } cases[] = {
        {R"({"desc_max": "1500"})", "desc_max", 1500},
        {R"({"desc_max": 450.7})", "desc_max", 450},
        {R"({"desc_max": 10})", "desc_max", 40},
        {R"({"desc_max": -3})", "desc_max", 40},
        {R"({"desc_max": 5000})", "desc_max", 2000},
        {R"({"desc_max": "abc"})", "desc_max", 400},
        {R"({"desc_max": null})", "desc_max", 400},
        {R"({"desc_max": true})", "desc_max", 400},
        {R"({"desc_prefix": ""})", "desc_prefix", kDefaultDescPrefix},
        {R"({"desc_prefix": "  看：  "})", "desc_prefix", "  看：  "},
        {R"({"kw_mode": " AI "})", "kw_mode", "ai"},
        {R"({"kw_mode": "both"})", "kw_mode", "fixed"},
        {R"({"enabled": "off"})", "enabled", false},
        {R"({"enabled": ""})", "enabled", false},
        {R"({"desc_reply": "yes"})", "desc_reply", true},
        {R"({"item_id": 123})", "item_id", "123"},
        {R"({"item_id": "  "})", "item_id", ""},
        {R"({"talk": 0})", "talk", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_plan(J(c.raw))[c.field], c.want) << c.raw;
    // The second argument supplies the id when the entry has none, trimmed as well; an id in the
    // entry wins over it.
    EXPECT_EQ(normalize_plan(J("{}"), Json(" 77 "))["item_id"], "77");
    EXPECT_EQ(normalize_plan(J(R"({"item_id": "9"})"), Json("77"))["item_id"], "9");
    // Input that is no map completes like an empty one instead of failing.
    EXPECT_EQ(normalize_plan(Json("not a plan"))["kw_mode"], "fixed");
}

TEST(ReplyPlan, AiSettings) {
    // Null and the empty string part ways for switches: null means not set and takes the default,
    // true here, while "" counts as off.
    struct Case {
        const char* raw;
        const char* field;
        Json want;
    } cases[] = {
        {R"({"mode": "ON"})", "mode", "on"},
        {R"({"mode": "sometimes"})", "mode", "inherit"},
        {R"({"prompt": "  简短回答 "})", "prompt", "简短回答"},
        {R"({"prompt": false})", "prompt", ""},
        {R"({"use_desc": "no"})", "use_desc", false},
        {R"({"use_desc": "off"})", "use_desc", false},
        {R"({"use_desc": "0"})", "use_desc", false},
        {R"({"use_desc": ""})", "use_desc", false},
        {R"({"use_desc": false})", "use_desc", false},
        {R"({"use_desc": null})", "use_desc", true},
        {R"({})", "use_desc", true},
    };
    // Each raw text is wrapped as the "ai" member, so the settings are tested through the full
    // plan completion.
    for (const auto& c : cases)
        EXPECT_EQ(normalize_plan(J((std::string(R"({"ai": )") + c.raw + "}").c_str()))["ai"][c.field], c.want) << c.raw;
    // Over a base: a missing or null prompt keeps the base's; switches default to the base's truth.
    const Json base = J(R"({"mode": "on", "prompt": "p", "use_desc": false, "use_talk": true})");
    // The result equals the base exactly: mode is inherited, both nulls keep the base's values and
    // the unknown key is dropped.
    EXPECT_EQ(normalize_ai(J(R"({"prompt": null, "use_desc": null, "extra": 1})"), base), base);
    EXPECT_EQ(normalize_ai(J("[]"), Json()), ai_defaults());
}

TEST(ReplyPlan, KeywordRules) {
    // An image rule uses its image as the reply and ignores any reply text, so without an image it
    // is dropped. An unknown kind such as "video" becomes "text" and then needs a reply to
    // survive.
    struct Case {
        const char* raw;
        Json want;  // null: dropped
    } cases[] = {
        {R"({"keyword": "发货", "reply": " 24小时内 "})",
         J(R"({"keyword": "发货", "reply": "24小时内", "kind": "text", "image": "", "regex": true, "enabled": true, "name": ""})")},
        {R"({"keyword": "图", "kind": " Image ", "image": " a.png ", "reply": "ignored"})",
         J(R"({"keyword": "图", "reply": "a.png", "kind": "image", "image": "a.png", "regex": true, "enabled": true, "name": ""})")},
        {R"({"keyword": "x", "kind": "video", "reply": "r", "regex": "false", "enabled": 0, "name": " n "})",
         J(R"({"keyword": "x", "reply": "r", "kind": "text", "image": "", "regex": false, "enabled": false, "name": "n"})")},
        {R"({"keyword": "图", "kind": "image", "reply": "text only"})", Json()},
        {R"({"keyword": "x", "kind": "video"})", Json()},
        {R"({"keyword": "   ", "reply": "r"})", Json()},
        {R"("keyword")", Json()},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_keyword(J(c.raw)), c.want) << c.raw;

    // Two of the four elements are unusable: a blank keyword and a bare string. They vanish
    // without an error and the others keep their order.
    const Json plan = normalize_plan(J(R"({"keywords": [{"keyword": "a", "reply": "1"}, {"keyword": " ", "reply": "2"},
                                                         "junk", {"keyword": "c", "reply": "3"}]})"));
    // An assertion that stops the test, since the next line reads index 1.
    ASSERT_EQ(plan["keywords"].size(), 2u);
    EXPECT_EQ(plan["keywords"][1]["keyword"], "c");
    // A string in place of the list gives no rules, while a number, which cannot be walked,
    // throws.
    EXPECT_EQ(normalize_plan(J(R"({"keywords": "abc"})"))["keywords"], Json::array());
    EXPECT_THROW(normalize_plan(J(R"({"keywords": 5})")), PlanTypeError);
}

TEST(ReplyPlan, LookupAndMerge) {
    // Item 123 appears twice, first with a numeric id, to show that ids are compared as text and
    // that the first entry wins. The item_id inside the defaults is a trap that must not leak into
    // a result.
    const Json cfg = J(R"({
        "item_defaults": {"item_id": "999", "kw_mode": "ai", "talk": "默认话术",
                          "keywords": [{"keyword": "a", "reply": "1"}, {"keyword": "b", "reply": "2"}],
                          "ai": {"mode": "on", "prompt": "base"}},
        "item_rules": [
            "not an entry",
            {"item_id": 123, "talk": "first"},
            {"item_id": "123", "talk": "second"},
            {"item_id": "200", "keywords": [], "ai": {"prompt": "own"}},
            {"item_id": "300", "ai": null, "enabled": false},
            {"item_id": "0123", "talk": "zero"}
        ]})");

    const Json first = find_plan(cfg, Json(" 123 "));
    EXPECT_EQ(first["item_id"], "123");
    EXPECT_EQ(first["talk"], "first");
    EXPECT_EQ(first["kw_mode"], "ai");
    EXPECT_EQ(first["keywords"].size(), 2u);  // inherited from the defaults
    EXPECT_EQ(first["ai"]["mode"], "on");

    const Json own = find_plan(cfg, Json("200"));
    EXPECT_EQ(own["keywords"], Json::array());  // an empty list replaces the defaults' rules
    // The ai map is merged field by field: the entry brings its prompt and the mode comes from the
    // defaults.
    EXPECT_EQ(own["ai"]["mode"], "on");
    EXPECT_EQ(own["ai"]["prompt"], "own");

    const Json off = find_plan(cfg, Json(300));
    EXPECT_FALSE(off["enabled"]);
    EXPECT_EQ(off["ai"], ai_defaults());  // a null ai replaces the defaults' whole

    // "12" is a prefix of a stored id and must not match; like blank, null and unknown ids it gets
    // the default plan.
    for (const Json& id : {Json(""), Json("   "), Json(), Json("404"), Json("12")}) {
        const Json plan = find_plan(cfg, id);
        EXPECT_EQ(plan["item_id"], "") << id.dump();  // the defaults' own item_id never shows
        EXPECT_EQ(plan["talk"], "默认话术");
    }
    // Leading zeros count, so "0123" and 123 are different items.
    EXPECT_EQ(find_plan(cfg, Json("0123"))["talk"], "zero");

    EXPECT_TRUE(has_custom_plan(cfg, Json("123")));
    // Item 300 is disabled, yet it still counts as having its own plan: the check is about the
    // entry, not its state.
    EXPECT_TRUE(has_custom_plan(cfg, Json(" 300 ")));
    EXPECT_FALSE(has_custom_plan(cfg, Json("404")));
    EXPECT_FALSE(has_custom_plan(cfg, Json("")));
    EXPECT_FALSE(has_custom_plan(Json("cfg"), Json("123")));

    // Values that cannot be walked fail; defaults that are no mapping count as
    // empty for the default plan and fail the merge.
    EXPECT_THROW(find_plan(J(R"({"item_rules": 5})"), Json("1")), PlanTypeError);
    EXPECT_THROW(find_plan(J(R"({"item_rules": true})"), Json("1")), PlanTypeError);
    // An empty id goes straight to the default plan without walking item_rules, so the bad value
    // does no harm here.
    EXPECT_EQ(find_plan(J(R"({"item_rules": 5})"), Json(""))["item_id"], "");
    EXPECT_EQ(find_plan(J(R"({"item_rules": "123"})"), Json("1"))["item_id"], "");
    // No entry matches, so no merge takes place and the unusable defaults count as empty. The next
    // check adds an entry for item 1, which forces the merge and the exception.
    EXPECT_EQ(find_plan(J(R"({"item_defaults": "x"})"), Json("1"))["talk"], "");
    EXPECT_THROW(find_plan(J(R"({"item_defaults": "x", "item_rules": [{"item_id": "1"}]})"), Json("1")), PlanTypeError);
    EXPECT_EQ(find_plan(Json(), Json("1"))["desc_max"], 400);
}

TEST(ReplyPlan, MergeKeepsEntryValuesEvenWhenEmpty) {
    // Presence of a key decides, not its value: the entry's "" and null both replace the defaults.
    // Inside ai, mode survives because the entry does not name it.
    const Json merged =
        merge_raw_plan(J(R"({"talk": "d", "desc_reply": true, "ai": {"mode": "on", "use_desc": false}})"),
                       J(R"({"talk": "", "desc_reply": null, "ai": {"use_desc": true}})"));
    EXPECT_EQ(merged, J(R"({"talk": "", "desc_reply": null, "ai": {"mode": "on", "use_desc": true}})"));
    // Merging works on raw data, so a key unknown to the plan passes through.
    EXPECT_EQ(merge_raw_plan(Json(), J(R"({"a": 1})")), J(R"({"a": 1})"));
}
