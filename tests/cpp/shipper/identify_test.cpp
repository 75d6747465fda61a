#include <gtest/gtest.h>

#include "shipper/identify.h"

using namespace sh;
using namespace sh::ship;

namespace {

Json conv(const char* session, const char* peer, const char* item, int ts = 0) {
    return Json{{"session_id", session}, {"peer_user_id", peer}, {"item_id", item}, {"ts", ts}};
}

}  // namespace

TEST(Identify, ConversationsAnswerOnlyForTheirBuyer) {
    // Two buyers of one item: 2201 chatted about it (newest), 2203 paid from
    // a conversation listed without its item.
    const Json listed =
        Json::array({conv("s1", "2201", "7001", 900), conv("s2", "2202", "7002", 100), conv("cid3", "2203", "")});
    struct Case {
        BuyerKeys keys;
        std::optional<std::string> item, key;
    };
    const Case cases[] = {
        {{"2202", "cid9", "c9"}, "7002", "2202"},              // the buyer's peer id
        {{"", "s1", "c9"}, "7001", "s1"},                      // the reminder's conversation id
        {{"", "", "s2"}, "7002", "s2"},                        // the conversation number as the session
        {{"2299", "cid9", "c9"}, std::nullopt, std::nullopt},  // not listed: the newest other one is not theirs
        {{"2203", "cid3", "c3"}, std::nullopt, std::nullopt},  // listed without an item: no answer
        {{"", "cid3", "c3"}, std::nullopt, std::nullopt},
        {{"2201", "", ""}, "7001", "2201"},
    };
    for (const auto& c : cases) {
        const auto hit = match_conversation(listed, c.keys);
        ASSERT_EQ(hit.has_value(), c.item.has_value()) << c.keys.buyer_id << "/" << c.keys.cid;
        if (hit) {
            EXPECT_EQ(hit->item_id, *c.item);
            EXPECT_EQ(hit->key, *c.key);
        }
    }
    // The only conversation that carries an item is somebody else's all the same.
    EXPECT_FALSE(
        match_conversation(Json::array({conv("cid3", "2203", ""), conv("s9", "2209", "7004")}), {"", "cid3", "c3"}));
    EXPECT_FALSE(match_conversation(Json::array({conv("s9", "2209", "7004")}), {"", "", ""}));
    EXPECT_FALSE(match_conversation(Json::array(), {"x", "y", "z"}));
    EXPECT_FALSE(match_conversation(Json(), {"x", "y", "z"}));
}

// A returning buyer (2202) has a conversation per item: the paying one
// decides, the others only when it is not listed and they agree.
TEST(Identify, AReturningBuyersPayingConversationDecides) {
    struct Case {
        const char* name;
        Json listed;
        std::optional<std::string> item, key;
    };
    const Case cases[] = {
        {"listed after the older one", Json::array({conv("cidA", "2202", "7001"), conv("cidB", "2202", "7002")}),
         "7002", "cidB"},
        {"listed without an item", Json::array({conv("cidA", "2202", "7001"), conv("cidB", "2202", "")}), std::nullopt,
         std::nullopt},
        {"by its number", Json::array({conv("cidA", "2202", "7001"), conv("cB", "2202", "7002")}), "7002", "cB"},
        {"not listed, two items of the buyer",
         Json::array({conv("cidA", "2202", "7001"), conv("cidC", "2202", "7003")}), std::nullopt, std::nullopt},
        {"not listed, one item of the buyer",
         Json::array({conv("cidA", "2202", "7001"), conv("cidC", "2202", "7001"), conv("cidD", "2202", "")}), "7001",
         "2202"},
    };
    for (const auto& c : cases) {
        const auto hit = match_conversation(c.listed, {"2202", "cidB", "cB"});
        ASSERT_EQ(hit.has_value(), c.item.has_value()) << c.name;
        if (hit) {
            EXPECT_EQ(hit->item_id, *c.item) << c.name;
            EXPECT_EQ(hit->key, *c.key) << c.name;
        }
    }
}

TEST(Identify, LocalItems) {
    EXPECT_TRUE(on_sale_candidate(Json{{"item_id", "1"}, {"status", "UNKNOWN"}}));
    EXPECT_FALSE(on_sale_candidate(Json{{"item_id", "1"}, {"status", "on_sale"}}));
    EXPECT_FALSE(on_sale_candidate(Json{{"item_id", ""}, {"status", "ON_SALE"}}));
    EXPECT_TRUE(belongs_to(Json{{"account_id", ""}}, "acc1"));
    EXPECT_FALSE(belongs_to(Json{{"account_id", "acc2"}}, "acc1"));
    EXPECT_TRUE(belongs_to(Json{{"account_id", "acc2"}}, ""));
}
