// The item context the client assembles from the configuration, and the
// one-line digest of a push.
#include <gtest/gtest.h>

#include <memory>

#include "base/json.h"
#include "live_link/buyer_tracking.h"
#include "live_link/item_context.h"
#include "support/memory_config_store.h"

using namespace sh;
using namespace sh::live;
using sh::testing::MemoryConfigStore;

namespace {

Json j(const char* text) { return parse_json(text); }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(ItemContext, DescriptionFromTheLocalItemList) {
    MemoryConfigStore store(j(R"({"listing": {"my_items": [
        {"item_id": "111111", "desc": "first"},
        {"item_id": " 222222 ", "desc": "padded id"},
        {"item_id": "111111", "desc": "second"},
        {"item_id": "333333"},
        {"item_id": 444444, "desc": "{\"content\": [{\"text\": \"富文本\"}]}"}
    ]}})"));
    EXPECT_EQ(item_desc(store, Json(" 111111 ")), "first");  // trimmed id; the first entry wins
    EXPECT_EQ(item_desc(store, Json("222222")), "");         // a stored id with blanks never matches
    EXPECT_EQ(item_desc(store, Json("333333")), "");         // no desc
    EXPECT_EQ(item_desc(store, Json(444444)), "富文本");     // numbers compare by text; rich text flattened
    EXPECT_EQ(item_desc(store, Json("999999")), "");

    store.fail_calls = true;  // an empty id reads nothing at all
    EXPECT_EQ(item_desc(store, Json("  ")), "");
    EXPECT_EQ(item_desc(store, Json()), "");
    EXPECT_EQ(item_desc(store, Json("111111")), "");  // a failing store: warning and nothing

    MemoryConfigStore broken(j(R"({"listing": {"my_items": [3, {"item_id": "111111", "desc": "x"}]}})"));
    EXPECT_EQ(item_desc(broken, Json("111111")), "");  // a non-map entry ends the scan
    MemoryConfigStore not_a_list(j(R"({"listing": {"my_items": 5}})"));
    EXPECT_EQ(item_desc(not_a_list, Json("111111")), "");
}

TEST(ItemContext, PlanFallsBackToTheBuiltInDefaultsOnFailure) {
    MemoryConfigStore store(j(R"({"reply": {
        "item_defaults": {"talk": "默认话术"},
        "item_rules": [{"item_id": "123456", "talk": "  亲，在的  ", "keywords": [{"keyword": "包邮", "reply": "包邮哦"}]}]
    }})"));
    const Json plan = item_plan(store, Json("123456"));
    EXPECT_EQ(plan["item_id"], "123456");
    EXPECT_EQ(plan["talk"], "亲，在的");
    EXPECT_EQ(item_talk(store, Json("123456")), "亲，在的");
    EXPECT_EQ(item_plan(store, Json("999"))["talk"], "默认话术");  // item_defaults apply normally

    MemoryConfigStore bad(j(R"({"reply": {"item_defaults": {"talk": "默认话术"}, "item_rules": 7}})"));
    const Json fallback = item_plan(bad, Json("123456"));
    EXPECT_EQ(fallback["item_id"], "");
    EXPECT_EQ(fallback["talk"], "");  // the built-in defaults alone
    store.fail_calls = true;
    EXPECT_EQ(item_plan(store, Json("123456"))["talk"], "");
}

TEST(ItemContext, BuyerContextFromTheTrackedItem) {
    MemoryConfigStore store(j(R"({
        "reply": {"item_rules": [{"item_id": "123456789", "talk": " 兜底 ",
                                   "keywords": [{"keyword": "价格", "reply": "价格{价格}元"}]}]},
        "listing": {"my_items": [{"item_id": "123456789", "desc": "九成新"}]}})"));
    BuyerTracker tracker;
    EXPECT_FALSE(user_item_context(tracker, store, "buyer"));
    tracker.remember_chat("buyer", "conv", 1.0);
    tracker.track_user_item("buyer", j(R"({"itemId": "123456789", "title": "相机"})"), "conv");
    const auto ctx = user_item_context(tracker, store, "", "conv");
    ASSERT_TRUE(ctx);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ctx->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"item_id", "title", "desc", "talk", "plan"}));
    EXPECT_EQ((*ctx)["item_id"], "123456789");
    EXPECT_EQ((*ctx)["title"], "相机");
    EXPECT_EQ((*ctx)["desc"], "九成新");
    EXPECT_EQ((*ctx)["talk"], "兜底");
    EXPECT_EQ((*ctx)["plan"]["item_id"], "123456789");
}

TEST(PushBrief, DigestsPathsAndValues) {
    EXPECT_EQ(brief(j(R"({"a": {"b": 5}})")), "a{…} a.b=5");
    EXPECT_EQ(brief(j(R"([{"x": 1}, {"x": 2}, {"x": 3}, {"x": 4}])")), "[0].x=1 [1].x=2 [2].x=3");
    EXPECT_EQ(brief(j(R"({"l": [1, 2], "t": true, "n": null})")), "l{…} t=True n=None");
    EXPECT_EQ(brief(j(R"({"s": "line\nbreak"})")), "s=line break");
    EXPECT_EQ(brief(Json("scalar")), "");
    EXPECT_EQ(brief(Json{{"v", std::string(70, 'x')}}), "v=" + std::string(60, 'x'));
    // A map five levels below the node shows only as its parent's entry.
    EXPECT_EQ(brief(j(R"({"a": {"b": {"c": {"d": {"e": {"f": 1}}}}}})")),
              "a{…} a.b{…} a.b.c{…} a.b.c.d{…} a.b.c.d.e{…}");

    // Entries that join to 700 characters are cut to 600 plus "…"; exactly 600 stay whole.
    Json long_push = Json::object();
    for (int i = 0; i < 10; ++i) long_push["k" + std::to_string(i)] = std::string(67, 'v');  // "kN=" + 67 = 70
    const std::string cut = brief(long_push);
    EXPECT_EQ(cut.size(), 600u + std::string("…").size());
    EXPECT_TRUE(cut.ends_with("…"));
    Json exact = Json::object();
    exact["a"] = std::string(58, 'x');                                                  // 60
    for (int i = 0; i < 9; ++i) exact["b" + std::to_string(i)] = std::string(57, 'y');  // 60 each, 9 blanks
    // 60 + 9 * 60 + 9 = 609: trim one entry's value to land on 600
    exact["b8"] = std::string(48, 'y');
    EXPECT_EQ(brief(exact).size(), 600u);
    EXPECT_FALSE(brief(exact).ends_with("…"));
    // The cut counts characters: 600 Chinese characters and the ellipsis.
    const std::string cn = brief(Json{{"k", repeat("中", 700)}, {"m", Json{{"x", repeat("文", 700)}}}});
    EXPECT_EQ(cn, "k=" + repeat("中", 60) + " m{…} m.x=" + repeat("文", 60));
}
