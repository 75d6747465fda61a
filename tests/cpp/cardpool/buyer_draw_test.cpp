#include <gtest/gtest.h>

#include "base/clock.h"
#include "cardpool/buyer_draw.h"
#include "cardpool/cardpool.h"
#include "shipper/stock_fixture.h"

using namespace sh;

namespace {

class BuyerDraw : public shiptest::StockDir {
protected:
    // The stock's sent record holds one sale: `buyer`, stamped `age` seconds ago.
    void sold(const Json& buyer, const Json& ts) {
        std::lock_guard lk(cardpool::stock_lock());
        Json d = cardpool::load("31");
        d["used"] = Json::array({Json{{"key", "sold-key-0001"}, {"buyer", buyer}, {"ts", ts}, {"order", ""}}});
        cardpool::save("31", d);
    }
};

}  // namespace

TEST_F(BuyerDraw, RefusesOnlyTheSameBuyerWithinTheWindow) {
    const double now = clock::wall();
    const struct {
        Json buyer;
        Json ts;
        std::string asking;
        bool refused;
    } cases[] = {
        {"b1", now - 600, "b1", true},
        {"b1", now + 600, "b1", true},                 // a stamp ahead of a clock set back
        {"b1", std::to_string(now - 60), "b1", true},  // a stamp stored as text
        {"b1", now - 3601, "b1", false},
        {"b1", now - 600, "b2", false},
        {"b1", now - 600, "", false},       // no buyer: nothing to compare
        {12345, now - 600, "12345", true},  // the buyer's text form
        {"b1", "yesterday", "b1", false},
    };
    for (const auto& c : cases) {
        cardpool::clear("31", "all");
        stock("31", "next-key-0001\nnext-key-0002");
        sold(c.buyer, c.ts);
        const std::string before = bytes("31");
        const Json r = cardpool::pop_for_buyer("31", 1, c.asking, "o");
        EXPECT_EQ(r["ok"] == false, c.refused) << c.buyer << " " << c.ts << " " << c.asking;
        if (c.refused) {
            EXPECT_EQ(r["error"], cardpool::kBuyerRedrawRefusal);
            EXPECT_EQ(r["left"], 2);
            EXPECT_EQ(bytes("31"), before);
        } else {
            EXPECT_EQ(r["keys"], Json::array({"next-key-0001"}));
        }
    }
}
