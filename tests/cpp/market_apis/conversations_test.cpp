// The search for an item id inside raw conversations, the conversation
// entries and the buyer-item answer.
#include <gtest/gtest.h>

#include "market_apis/conversations.h"

using namespace sh;
using namespace sh::market;

namespace {

std::string nested(int levels, const std::string& inner) {
    std::string s = inner;
    for (int i = 0; i < levels; ++i) s = R"({"n":)" + s + "}";
    return s;
}

}  // namespace

TEST(MarketPickItemId, FixtureTable) {
    const std::pair<const char*, const char*> table[] = {
        // member names
        {R"({"session":{"itemId":123456789012}})", "123456789012"},
        {R"({"ItemID":"id=4455667788"})", "4455667788"},
        {R"({"auctionId":"ab1234567890cd"})", "1234567890"},
        {R"({"AUCTIONID":"x9988776655"})", "9988776655"},
        {R"({"bizId":"700000001"})", "700000001"},
        {R"({"relatedItemId":700000002})", "700000002"},
        {R"({"sku_item_id":"700000003"})", "700000003"},
        {R"({"item":"700000004"})", ""},     // not an item-id name, and a bare number text counts for nothing
        {R"({"itemIdx":"700000005"})", ""},  // ends with neither
        {R"({"itemId":"12345","other":{"item_id":"654321"}})", "654321"},       // 5 digits: go on
        {R"({"itemId":"1234567890123456789012345"})", "12345678901234567890"},  // first 20 of 25
        {R"({"itemId":{"deep":[1,"abc 8877665544"]}})", "8877665544"},          // digits anywhere in a nested value
        {R"({"itemId":true,"x":{"itemId":null},"y":[{"bizid":"800000001"}]})", "800000001"},
        {R"({"itemId":"１２３４５６７"})", "１２３４５６７"},  // any Unicode decimal digit, returned as it stands
        // own members before deeper ones; earlier subtrees before later members
        {R"({"a":{"itemId":"111111111"},"itemId":"222222222"})", "222222222"},
        {R"({"a":{"b":{"itemId":"111111111"}},"c":{"itemId":"222222222"}})", "111111111"},
        {R"([{"x":1},{"itemId":"333333333"}])", "333333333"},
        // JSON inside texts
        {R"({"ext":"{\"itemId\":\"444444444\"}"})", "444444444"},
        {R"({"ext":"  [{\"bizId\":555555555}]  "})", "555555555"},
        {R"({"ext":"{\\\"itemId\\\":\\\"666666666\\\"}"})", "666666666"},  // quotes escaped once more
        {R"({"ext":"{not json} itemId 777777777"})", ""},
        {R"({"ext":"{\"a\":1}","b":{"itemId":"888888888"}})", "888888888"},
        {R"({"ext":"\"123456789\""})", ""},  // parses, but to no container
        {R"("{}")", ""},
        {"123456789", ""},
        {"null", ""},
    };
    for (const auto& [json, expected] : table) EXPECT_EQ(pick_item_id(Json::parse(json)), expected) << json;
}

TEST(MarketPickItemId, DepthLimitAndFirstParseDecides) {
    // Depth counts every object, list and parsed text on the way down.
    EXPECT_EQ(pick_item_id(Json::parse(nested(6, R"({"x":{"itemId":"900000001"}})"))), "");
    EXPECT_EQ(pick_item_id(Json::parse(nested(5, R"({"itemId":"900000001"})"))), "900000001");  // depth 5
    EXPECT_EQ(pick_item_id(Json::parse(nested(6, R"({"itemId":"900000001"})"))), "900000001");  // depth 6
    EXPECT_EQ(pick_item_id(Json::parse(nested(7, R"({"itemId":"900000001"})"))), "");           // depth 7
    EXPECT_EQ(pick_item_id(Json::parse(R"({"itemId":"900000002"})"), 7), "");
    EXPECT_EQ(pick_item_id(Json::parse(R"({"itemId":"900000002"})"), 6), "900000002");
    // A parsed text sits one level below the text itself.
    EXPECT_EQ(pick_item_id(Json(R"({"itemId":"900000003"})"), 5), "900000003");
    EXPECT_EQ(pick_item_id(Json(R"({"itemId":"900000003"})"), 6), "");
    // The first reading that gives a container ends the search, even empty-handed.
    EXPECT_EQ(pick_item_id(Json(R"({"k":"\",\"itemId\":\"123456789"})")), "");
    EXPECT_EQ(pick_item_id(Json(R"({\"k\":\"\",\"itemId\":\"123456789\"})")), "123456789");
}

TEST(MarketConversations, EntryFromRawConversation) {
    const Json raw = Json::parse(R"({
        "session":{"sessionId":12001,"sessionType":1,"userInfo":{"nick":"","fishNick":"小鱼","userId":2209}},
        "message":{"summary":{"unread":3,"summary":"在吗","ts":1700000000123}},
        "extra":{"itemId":"700000009"}})");
    EXPECT_EQ(
        dump_json(conversation_entry(raw).to_json()),
        R"({"session_id":"12001","peer_nick":"小鱼","peer_user_id":"2209","unread":3,"last_msg":"在吗","ts":1700000000123,"session_type":1,"item_id":"700000009"})");
    EXPECT_EQ(
        dump_json(conversation_entry(Json::parse(R"({"session":null,"message":{}})")).to_json()),
        R"({"session_id":"","peer_nick":"","peer_user_id":"","unread":0,"last_msg":"","ts":0,"session_type":0,"item_id":""})");
    EXPECT_EQ(ConversationEntry::from_json(conversation_entry(raw).to_json()).to_json(),
              conversation_entry(raw).to_json());
}

TEST(MarketConversations, BuyerItemMatchOrderAndFallback) {
    const Json sessions = Json::parse(R"([
        {"peer_user_id":"u1","peer_nick":"甲","ts":100,"item_id":""},
        {"peer_user_id":"u2","peer_nick":"乙","ts":300,"item_id":"200"},
        {"peer_user_id":"u3","peer_nick":"丙","ts":900,"item_id":"300"},
        {"peer_user_id":"u2","peer_nick":"乙","ts":999,"item_id":"201"},
        {"peer_user_id":"7","peer_nick":"丁","ts":"","item_id":"400"},
        {"peer_user_id":"u5","peer_nick":"戊","ts":999,"item_id":"500"}
    ])");
    const std::tuple<Json, Json, const char*, const char*> table[] = {
        {"u2", "", "200", "first match in list order, not the newest"},
        {7, "", "400", "a number compares as text"},
        {"u1", "", "201", "own conversation without item: the newest other one (first of equal times)"},
        {"", "丙", "300", "by nick"},
        {"", "丁丁", "201", "nick differs: newest"},
        {"nobody", "乙", "200", "user misses, nick hits"},
        {"", "", "201", "both empty: newest, earlier on equal times"},
    };
    for (const auto& [user, nick, expected, why] : table)
        EXPECT_EQ(pick_order_item_id(sessions, user, nick), expected) << why;
    EXPECT_EQ(pick_order_item_id(Json::array(), "", ""), "");
    EXPECT_EQ(pick_order_item_id(Json::parse(R"([{"peer_user_id":"u1","item_id":""}])"), "u1", ""), "");
    EXPECT_EQ(pick_order_item_id(Json::parse(R"([{"ts":null,"item_id":"1"},{"item_id":"2"},{"ts":0,"item_id":"3"}])"),
                                 "", ""),
              "1");
}
