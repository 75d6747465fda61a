// Which item and which conversation each buyer is talking about.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/json.h"
#include "live_link/buyer_tracking.h"

using namespace sh;
using namespace sh::live;

namespace {

Json j(const char* text) { return parse_json(text); }

// A push nested `levels` maps deep ("a" → "a" → …) whose innermost map holds the id.
Json nested_id(int levels) {
    Json node{{"itemId", "123456789"}};
    for (int i = 0; i < levels; ++i) node = Json{{"a", node}};
    return node;
}

}  // namespace

TEST(ItemExtraction, FindsTheFirstIdAndTitleTheWayPushesCarryThem) {
    const struct {
        Json push;
        const char* id;  // nullptr: no item
        const char* title;
    } cases[] = {
        {j(R"({"itemId": "abc1234567xyz"})"), "1234567", ""},
        {j(R"({"itemId": "x12345y", "bizId": 7654321})"), "7654321", ""},                // five digits: walk goes on
        {j(R"({"item_id": "1234567890123456789012345"})"), "12345678901234567890", ""},  // first 20 of a run of 25
        {j(R"({"reminderItemId": "99887766"})"), "99887766", ""},                        // ends with itemid
        {j(R"({"item-id": "99887766"})"), nullptr, ""},                                  // a hyphen is no item-id key
        {j(R"({"AuctionID": {"v": [12345678]}})"), "12345678", ""},                      // digits of a nested value
        {j(R"({"1": {"ext": "{\\\"itemId\\\": \\\"55667788\\\", \\\"title\\\": \\\"耳机\\\"}"}})"), "55667788", "耳机"},
        {j(R"({"url": "https://h5.example/item?itemId=123456789&x=1"})"), "123456789", ""},
        {j(R"({"note": "[商品] ItemId: \"987654321\""})"), "987654321", ""},
        {j(R"({"note": "ItemId: \"987654321\""})"), nullptr, ""},     // no "{", "[" or "=": not looked at
        {j(R"({"ext": "{\"itemId=123456789\": 1}"})"), nullptr, ""},  // parsed, so never scanned as text
        {j(R"({"title": "   ", "x": {"itemTitle": "  二手相机  "}, "itemId": "1234567"})"), "1234567", "二手相机"},
        {j(R"({"title": "only a title"})"), nullptr, ""},
        {nested_id(6), "123456789", ""},  // the id key's map at depth 6
        {nested_id(7), nullptr, ""},      // … and at depth 7
        {j(R"({"a": [1, true, null, 2.5], "b": "x"})"), nullptr, ""},
    };
    for (const auto& c : cases) {
        const auto hit = extract_item(c.push);
        if (!c.id) {
            EXPECT_FALSE(hit) << c.push.dump();
            continue;
        }
        ASSERT_TRUE(hit) << c.push.dump();
        EXPECT_EQ(hit->item_id, c.id) << c.push.dump();
        EXPECT_EQ(hit->title, c.title) << c.push.dump();
    }

    const auto cut = extract_item(Json{{"itemId", "1234567"}, {"title", std::string(100, 'x')}});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->title, std::string(80, 'x'));
    std::string long_cn;
    for (int i = 0; i < 90; ++i) long_cn += "字";
    const auto cut_cn = extract_item(Json{{"itemId", "1234567"}, {"title", long_cn}});
    std::string expect_cn;
    for (int i = 0; i < 80; ++i) expect_cn += "字";
    EXPECT_EQ(cut_cn->title, expect_cn);  // characters, not bytes
}

TEST(ItemExtraction, TextScanNeedsAnAssignment) {
    EXPECT_EQ(item_id_from_text("x bizid=123456 y"), "123456");
    EXPECT_EQ(item_id_from_text("ITEM_ID :  \"1234567\""), "1234567");
    EXPECT_EQ(item_id_from_text("reminderItemId=7654321"), "7654321");      // no boundary needed
    EXPECT_EQ(item_id_from_text("\"itemId\": \"1234567\""), std::nullopt);  // a JSON key closed by a quote
    EXPECT_EQ(item_id_from_text("itemId=12345"), std::nullopt);
}

TEST(BuyerTracking, StoresUnderBuyerAndConversationAndKeepsFiveHundredKeys) {
    BuyerTracker t;
    const Json push =
        j(R"({"1": {"10": {"reminderContent": "在吗", "ext": {"itemId": "123456789", "title": "相机"}}}})");
    t.track_user_item("u1", push, "u1");  // alias equal to the buyer: one key
    ASSERT_EQ(t.user_items().size(), 1u);
    t.track_user_item("u2", push, "c2");
    EXPECT_EQ(t.user_items().size(), 3u);
    t.track_user_item("u2", j(R"({"1": "no item here"})"), "c2");  // nothing found: nothing changes
    EXPECT_EQ(t.find_item("u2")->item_id, "123456789");
    EXPECT_EQ(t.find_item("u2")->title, "相机");

    BuyerTracker full;
    for (int i = 0; i < 500; ++i) full.track_user_item("k" + std::to_string(i), push);
    ASSERT_EQ(full.user_items().size(), 500u);
    full.track_user_item("new-buyer", j(R"({"itemId": "11112222"})"), "new-cid");
    const auto items = full.user_items();
    ASSERT_EQ(items.size(), 500u);
    EXPECT_FALSE(full.find_item("k0"));  // the two oldest writes went
    EXPECT_FALSE(full.find_item("k1"));
    EXPECT_TRUE(full.find_item("k2"));
    EXPECT_EQ(full.find_item("new-buyer")->item_id, "11112222");
    EXPECT_EQ(full.find_item("new-cid")->item_id, "11112222");
    EXPECT_EQ(items.back().first, "new-cid");
}

TEST(BuyerTracking, TranslatesBetweenBuyerAndConversation) {
    BuyerTracker t;
    t.remember_chat("buyer-a", "conv-1", 1.0);
    t.remember_chat("buyer-b", "conv-1", 2.0);  // two buyers on one conversation: the first one counts
    t.remember_chat("buyer-c", "conv-3", 3.0);
    t.track_user_item("buyer-c", j(R"({"itemId": "123456789"})"));

    EXPECT_EQ(t.resolve_cid("buyer-c", "fallback"), "conv-3");
    EXPECT_EQ(t.resolve_cid("conv-3", "conv-3"), "conv-3");  // reminders carry conversation ids: the fallback
    EXPECT_EQ(t.resolve_cid("nobody"), std::nullopt);
    EXPECT_EQ(t.sender_of_cid("conv-1"), "buyer-a");
    EXPECT_EQ(t.sender_of_cid(""), std::nullopt);
    EXPECT_EQ(t.buyer_id_of("  buyer-b "), "buyer-b");  // a buyer proves itself before any translation
    EXPECT_EQ(t.buyer_id_of("conv-1"), "buyer-a");
    EXPECT_EQ(t.buyer_id_of("stranger"), "");
    EXPECT_EQ(t.buyer_id_of("   "), "");

    // The item stored under the buyer named no conversation: it answers for none.
    EXPECT_FALSE(t.find_item("", "conv-3"));
    EXPECT_FALSE(t.find_item("conv-3"));
    EXPECT_FALSE(t.find_item("conv-1"));

    t.remember_chat("buyer-a", "conv-9", 4.0);  // a later message moves the buyer, keeping its place
    EXPECT_EQ(t.sender_of_cid("conv-1"), "buyer-b");
    EXPECT_EQ(t.chat_cids().front().first, "buyer-a");
    EXPECT_EQ(t.chat_cids_json()["buyer-a"], Json::array({"conv-9", 4.0}));
}

TEST(BuyerTracking, AReturningBuyersOtherConversationNeverAnswers) {
    BuyerTracker t;
    t.remember_chat("u2", "conv-2", 1.0);
    t.track_user_item("u2", j(R"({"itemId": "700000002"})"), "conv-2");
    t.remember_chat("u2", "conv-502", 2.0);  // "在吗" in a conversation of another item: no item named
    EXPECT_EQ(t.sender_of_cid("conv-502"), "u2");
    EXPECT_FALSE(t.find_item("conv-502"));
    EXPECT_FALSE(t.find_item("", "conv-502"));
    EXPECT_EQ(t.find_item("conv-2")->item_id, "700000002");
    EXPECT_EQ(t.find_item("u2")->item_id, "700000002");  // the buyer's own latest, as the replies ask

    // Once the buyer names the item in that conversation, it answers there,
    // and the buyer's record (written in it) answers for it through the buyer.
    t.track_user_item("u2", j(R"({"itemId": "700000001"})"), "conv-502");
    EXPECT_EQ(t.find_item("conv-502")->item_id, "700000001");
    EXPECT_EQ(t.find_item("conv-2")->item_id, "700000002");
}

TEST(BuyerTracking, ReadersOnOtherThreadsWhileTheConnectionWrites) {
    BuyerTracker t;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) {
            const std::string id = std::to_string(i);
            t.remember_chat("b" + id, "c" + id, i);
            t.track_user_item("b" + id, Json{{"itemId", "10000000" + id}}, "c" + id);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                if (!t.buyer_id_of("c10").empty()) ++found;
                (void)t.find_item("", "c2999");
                (void)t.user_items_json();
            }
        });
    }
    writer.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(t.buyer_id_of("c2999"), "b2999");
    EXPECT_EQ(t.user_items().size(), 500u);
    EXPECT_EQ(t.chat_cids().size(), 3000u);
}
