#include <gtest/gtest.h>

#include "shipper/identify.h"

using namespace sh;
using namespace sh::ship;

namespace {

Json conv(const char* peer, const char* item, int ts = 0) {
    return Json{{"peer_user_id", peer}, {"item_id", item}, {"ts", ts}};
}

}  // namespace

TEST(Identify, ConversationsAnswerOnlyForTheirBuyer) {
    const Json several = Json::array({conv("2201", "7001", 900), conv("2202", "7002", 100), conv("2203", "")});
    struct Case {
        std::vector<std::string> keys;
        std::optional<std::string> item, key;
    };
    const Case cases[] = {
        {{"2202", "c9", "cid9"}, "7002", "2202"},
        {{"", "2201", "cid9"}, "7001", "2201"},   // an empty key is skipped
        {{"2299", "c9", "cid9"}, std::nullopt, std::nullopt},  // the newest other conversation is not the buyer's
        {{"2203"}, std::nullopt, std::nullopt},   // the buyer's own conversation carries no item
    };
    for (const auto& c : cases) {
        const auto hit = match_conversation(several, c.keys);
        ASSERT_EQ(hit.has_value(), c.item.has_value()) << c.keys[0];
        if (hit) {
            EXPECT_EQ(hit->item_id, *c.item);
            EXPECT_EQ(hit->key, *c.key);
            EXPECT_FALSE(hit->only_one);
        }
    }
    const auto single = match_conversation(Json::array({conv("2201", ""), conv("2209", "7004")}), {"2299"});
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->only_one);
    EXPECT_EQ(single->item_id, "7004");
    EXPECT_FALSE(match_conversation(Json::array(), {"x"}));
    EXPECT_FALSE(match_conversation(Json(), {"x"}));
}

TEST(Identify, LocalItems) {
    EXPECT_TRUE(on_sale_candidate(Json{{"item_id", "1"}, {"status", "UNKNOWN"}}));
    EXPECT_FALSE(on_sale_candidate(Json{{"item_id", "1"}, {"status", "on_sale"}}));
    EXPECT_FALSE(on_sale_candidate(Json{{"item_id", ""}, {"status", "ON_SALE"}}));
    EXPECT_TRUE(belongs_to(Json{{"account_id", ""}}, "acc1"));
    EXPECT_FALSE(belongs_to(Json{{"account_id", "acc2"}}, "acc1"));
    EXPECT_TRUE(belongs_to(Json{{"account_id", "acc2"}}, ""));
}
