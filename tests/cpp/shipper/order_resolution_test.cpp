// Order resolution: payment times, paid amounts, the window setting, the
// pending filter and the ladder with its mends, against a real client on a
// loopback sold-order gateway.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "base/clock.h"
#include "shipper/order_resolution.h"
#include "shipper/platform_ship.h"
#include "shipper/sold_order_peer.h"
#include "support/memory_config_store.h"

using namespace sh;
using namespace sh::ship;
using sh::testing::MemoryConfigStore;
using soldpeer::Order;

namespace {

// Gives the expected epoch for a wall-clock time in the machine's own zone, so the tests hold in
// any zone. The struct tm counts years from 1900 and months from 0.
double local_epoch(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value leaves it to mktime to find out whether summer time applies on that day; 0
    // would shift summer dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// A resolver on the peer, with a buyer table keyed by conversation id.
struct Fixture {
    // Declared first because members are initialised in order of declaration: apis below asks the
    // peer for its client.
    soldpeer::SoldOrderPeer peer;
    std::shared_ptr<market::MarketApis> apis = peer.client();
    std::shared_ptr<MemoryConfigStore> store = std::make_shared<MemoryConfigStore>();
    // Shared with the resolver, so a test can claim or confirm orders here and the resolver sees
    // it in its next call.
    std::shared_ptr<ConfirmBook> book = std::make_shared<ConfirmBook>();
    std::map<std::string, std::string> buyers;  // cid -> buyer id
    // Set to false to make the client link return null, as when there is no client to ask.
    bool has_client = true;
    std::vector<PaidEntry> payments;  // the delivery record's entries
    // The links read the fixture's members when they are called, not when they are built, so a
    // test may change buyers, payments or has_client between calls. They hold this, so a Fixture
    // must not be copied or moved: the copied links would still point at the old one.
    OrderResolver resolver{ShipperLinks{store,
                                        [this] { return has_client ? apis : nullptr; },
                                        [this](const std::string&, const std::string& cid) {
                                            auto it = buyers.find(cid);
                                            // An empty string is how the link says that the buyer
                                            // is unknown.
                                            return it == buyers.end() ? std::string() : it->second;
                                        },
                                        [] { return std::string("店铺A"); },
                                        [this] { return payments; },
                                        {},
                                        {}},
                           book};

    // Formats now plus an offset in seconds as the list writes times; a negative offset lies in
    // the past.
    std::string now_text(double offset = 0) { return soldpeer::local_time_text(clock::wall() + offset); }
};

}  // namespace

TEST(OrderTime, ParsesLocalWallClockAndRefusesTheRest) {
    // Single digits, outer blanks and a mix of tab and spaces between date and time are accepted,
    // and 29 February is accepted in a leap year.
    EXPECT_EQ(parse_order_time(Json("2024-03-05 08:09:10")), local_epoch(2024, 3, 5, 8, 9, 10));
    EXPECT_EQ(parse_order_time(Json("  2024-3-5 8:9:1  ")), local_epoch(2024, 3, 5, 8, 9, 1));
    EXPECT_EQ(parse_order_time(Json("2024-02-29\t 23:59:59")), local_epoch(2024, 2, 29, 23, 59, 59));
    // Impossible dates need a check of their own: mktime alone would turn 2024-02-30 into 1 March
    // without complaint. The year must have four digits, and a zone mark, a "T" or a bare epoch
    // number is refused rather than guessed at.
    for (const Json& bad :
         {Json(), Json(""), Json(false), Json(0), Json("2024-02-30 00:00:00"), Json("2023-02-29 10:00:00"),
          Json("2024-13-01 10:00:00"), Json("2024-00-01 10:00:00"), Json("2024-01-01 24:00:00"),
          Json("2024-01-01 10:60:00"), Json("2024-01-01 10:00:60"), Json("2024-01-01T10:00:00"),
          Json("2024-01-01 10:00:00Z"), Json("24-01-01 10:00:00"), Json("2024-001-01 10:00:00"), Json("2024-01-01"),
          Json("0000-01-01 10:00:00"), Json("yesterday"), Json(1700000000)})
        EXPECT_FALSE(parse_order_time(bad).has_value()) << bad.dump();
}

TEST(OrderAmount, TotalFirstThenUnitTimesQuantity) {
    // A positive, finite totalPrice wins and is rounded to two places. Otherwise the amount is
    // auctionPrice times buyNum, so a total of "0" with 9.9 and "3" gives 29.7. Zero is the answer
    // when no price can be read, and it is never an error.
    const std::pair<Json, double> table[] = {
        {Json{{"totalPrice", "12"}}, 12.0},
        {Json{{"totalPrice", " 12.50 "}}, 12.5},
        {Json{{"totalPrice", 9.999}}, 10.0},
        {Json{{"totalPrice", "2.675"}}, 2.67},  // the binary value lies below the tie
        {Json{{"totalPrice", 0}, {"auctionPrice", "9.9"}, {"buyNum", 2}}, 19.8},
        {Json{{"totalPrice", "0"}, {"auctionPrice", 9.9}, {"buyNum", "3"}}, 29.7},
        {Json{{"auctionPrice", "5"}}, 5.0},                           // no buyNum: 1
        {Json{{"auctionPrice", "5"}, {"buyNum", 0}}, 5.0},            // zero: 1
        {Json{{"auctionPrice", "5"}, {"buyNum", "2.5"}}, 5.0},        // not an integer text: 1
        {Json{{"auctionPrice", "5"}, {"buyNum", 2.9}}, 10.0},         // a float is cut
        {Json{{"auctionPrice", "5"}, {"buyNum", -3}}, 5.0},           // at least one
        {Json{{"totalPrice", "¥12"}, {"auctionPrice", "¥6"}}, 0.0},   // currency signs
        {Json{{"totalPrice", "1,200"}}, 0.0},                         // thousands separators
        {Json{{"totalPrice", "nan"}, {"auctionPrice", "inf"}}, 0.0},  // no finite number
        {Json{{"totalPrice", true}}, 0.0},
        {Json{{"totalPrice", nullptr}}, 0.0},
        {Json::object(), 0.0},
        {Json("12"), 0.0},
        {Json(), 0.0},
    };
    // The products are floating point, so 9.9 times 3 need not equal the literal 29.7 bit for bit;
    // this comparison allows for the last few bits.
    for (const auto& [vo, want] : table) EXPECT_DOUBLE_EQ(order_amount(vo), want) << vo.dump();
}

TEST(ShipWindow, SettingReadsAsMinutes) {
    Fixture f;
    // The default is 120 minutes, the figure the window note in LadderTable quotes.
    EXPECT_EQ(f.resolver.ship_window_seconds(), 7200.0);  // absent
    const std::pair<Json, double> table[] = {
        {Json(90), 5400.0},    {Json("90"), 5400.0},
        {Json(" 1.5 "), 90.0}, {Json(0), 0.0},
        {Json(""), 0.0},       {Json(), 0.0},
        {Json(false), 0.0},    {Json(-5), 0.0},
        {Json("abc"), 7200.0}, {Json::array({1}), 7200.0},
        {Json::array(), 0.0},  {Json("nan"), 7200.0},
    };
    // Two kinds of odd value are kept apart. Empty ones (null, false, "", an empty array) and
    // negative numbers read as 0, while values that cannot be read as a finite number, such as
    // "abc", "nan" or [1], fall back to the default of 7200 s.
    for (const auto& [v, want] : table) {
        f.store->update(Json{{"ship", {{"platform_confirm_window_minutes", v}}}});
        EXPECT_EQ(f.resolver.ship_window_seconds(), want) << v.dump();
    }
    // A store that fails gives the default as well, so a read error cannot change the window to 0
    // or throw out of the resolver.
    f.store->fail_calls = true;
    EXPECT_EQ(f.resolver.ship_window_seconds(), 7200.0);
}

TEST(PendingOrders, KeepsPendingRowsWithTheirOwnFieldsOnly) {
    Fixture f;
    // The blanks around the nick are there to show that it is trimmed in the row.
    f.peer.add({"1001", "555000111", "b1", " 小王 ", "2024-03-05 08:09:10", "19.90"});
    Order shipped{"1002", "555000111", "b1", "", "", "5"};
    shipped.status = "已发货";
    f.peer.add(shipped);
    f.peer.add({"  ", "555000111", "b1", "", "", "5"});  // no order id: not counted
    // Has no buyer, item or pay time and a total of 0, so its amount must come from 3 times 2. It
    // shows that a sparse row is kept with empty fields and not dropped.
    Order numeric{"1003", "", "", "", "", Json(0), Json(3), Json(2)};
    f.peer.add(numeric);

    const auto rows = f.resolver.pending_orders();
    ASSERT_EQ(rows.size(), 2u);
    // The expected pay_ts is written with six decimals by std::to_string and parsed back, so it is
    // compared as a number and not as text.
    EXPECT_EQ(rows[0].to_json(),
              Json::parse(R"({"order_id":"1001","item_id":"555000111","buyer_id":"b1",)"
                          R"("buyer_nick":"小王","status":"待发货","pay_time":"2024-03-05 08:09:10",)"
                          R"("pay_ts":)" +
                          std::to_string(local_epoch(2024, 3, 5, 8, 9, 10)) + R"(,"amount":19.9})"));
    EXPECT_EQ(rows[1].order_id, "1003");
    EXPECT_EQ(rows[1].item_id, "");
    EXPECT_FALSE(rows[1].pay_ts);
    EXPECT_EQ(rows[1].amount, 6.0);
    // Here the text itself is compared: an unknown pay time must go out as null, not 0, and the
    // amount keeps its decimal point.
    EXPECT_EQ(dump_json(rows[1].to_json()), R"({"order_id":"1003","item_id":"","buyer_id":"","buyer_nick":"",)"
                                            R"("status":"待发货","pay_time":"","pay_ts":null,"amount":6.0})");
    // The query asks for orders of every state, so picking out the pending ones is left to the
    // resolver; the shipped order above shows that it does so.
    const Json sent = f.peer.last_list_data();
    EXPECT_EQ(sent["pageNumber"], 1);
    EXPECT_EQ(sent["rowsPerPage"], 50);
    EXPECT_EQ(sent["queryCode"], "ALL");

    f.peer.fail_lists(true);
    // A failed list call looks the same as an empty list to the caller of pending_orders.
    EXPECT_TRUE(f.resolver.pending_orders().empty());
    f.has_client = false;
    // Counted before the call, so that the comparison below shows the list was not asked for.
    const int calls = f.peer.list_calls();
    EXPECT_TRUE(f.resolver.pending_orders().empty());
    EXPECT_EQ(f.peer.list_calls(), calls);  // nothing asked without a client
}

// The ladder's outcomes on small order books. "B" is the known buyer of
// conversation "cid-b"; the identified item is 777.
TEST(ResolveOrderId, LadderTable) {
    struct Case {
        const char* name;
        std::vector<Order> orders;
        std::string cid, item;
        // Orders this shipper confirmed, with the conversation of the payment
        // they were confirmed for ("": one it does not know).
        std::map<std::string, std::string> shipped;
        std::string want_order, want_note;
    };
    // The two times lie on either side of the default window of 7200 s: 600 s is well inside, five
    // hours (18000 s) well outside.
    const std::string recent = soldpeer::local_time_text(clock::wall() - 600);
    const std::string old = soldpeer::local_time_text(clock::wall() - 5 * 3600);
    // The levels are tried from strict to loose: buyer and item, then buyer, then item. A level
    // that finds an order handled or an ambiguity ends the search, so a looser level cannot answer
    // with a wrong order. Orders outside the window do not end it. Rows that name a different item
    // are skipped at the buyer level, and rows that name a different buyer at the item level when
    // the buyer is known. A row without a pay time is not excluded by the window and shows "-" in
    // the note.
    const std::vector<Case> table = {
        {"buyer and item: level 1 picks the item's order of the buyer",
         {{"1", "777", "B", "小B", recent, "9.9"}, {"2", "888", "B", "", recent, "5"}},
         "cid-b",
         "777",
         {},
         "1",
         "按「买家 B + 商品 777」唯一命中（付款时间 " + recent + "，买家 小B）"},
        {"level 1 all shipped: stop, never the buyer's other order",
         {{"1", "777", "B", "", recent}, {"2", "888", "B", "", recent}},
         "cid-b",
         "777",
         {{"1", "conv-1"}},
         "",
         std::string(RESOLVE_ALREADY_SHIPPED) + "按「买家 B + 商品 777」匹配到的订单本程序已发过"},
        {"one of two confirmed for this payment: shipped, never the other",
         {{"1", "777", "B", "", recent}, {"2", "777", "B", "", recent}},
         "cid-b",
         "777",
         {{"1", "conv-1"}},
         "",
         std::string(RESOLVE_ALREADY_SHIPPED) + "按「买家 B + 商品 777」匹配到的订单本程序已发过"},
        {"confirmed for the buyer's other conversation (the list lags): no answer, no looser level",
         {{"1", "", "B", "", recent}, {"3", "777", "", "", recent}},
         "cid-b",
         "777",
         {{"1", "conv-9"}},
         "",
         "按「买家 B」匹配到的订单都不是这笔付款的：订单 1 是本程序为其他付款确认过的（列表尚未刷新），等这笔付款的订单同步"},
        {"confirmed for a payment not known: no answer either",
         {{"1", "777", "B", "", recent}},
         "cid-b",
         "777",
         {{"1", ""}},
         "",
         "按「买家 B + 商品 777」匹配到的订单都不是这笔付款的：订单 1 是本程序为其他付款确认过的（列表尚未刷新），等这笔付款的订单同步"},
        {"two candidates, one shipped for another payment: the other is it",
         {{"1", "777", "B", "", ""}, {"2", "777", "B", "", ""}},
         "cid-b",
         "777",
         {{"1", ""}},
         "2",
         "按「买家 B + 商品 777」唯一命中（付款时间 -）"},
        {"two recent orders of buyer and item: ambiguous, no looser level",
         {{"1", "777", "B", "", recent}, {"2", "777", "B", "", recent}, {"3", "777", "", "", recent}},
         "cid-b",
         "777",
         {},
         "",
         "按「买家 B + 商品 777」匹配到 2 单待发货，无法确定是哪一单，为避免发错单已转为人工处理"},
        {"only order paid five hours ago: the window note of the last level",
         {{"1", "777", "B", "", old}},
         "cid-b",
         "777",
         {},
         "",
         "按 ['买家 B + 商品 777', '买家 B', '商品 777'] 都没匹配到待发货订单（按「商品 777」匹配到的 1 单付款时间都超过 120 分钟，不像刚付的这一单）"},
        {"known buyer without orders: the item's order without a buyer id",
         {{"1", "777", "", "", recent}},
         "cid-b",
         "777",
         {},
         "1",
         "按「商品 777」唯一命中（付款时间 " + recent + "）"},
        {"known buyer without orders: another buyer's order of the item is not it",
         {{"1", "777", "A", "", recent}, {"5", "999", "C", "", recent}},
         "cid-b",
         "777",
         {{"5", ""}},
         "",
         "按 ['买家 B + 商品 777', '买家 B', '商品 777'] 都没匹配到待发货订单（待发货 2 单，其中本程序已处理 1 单）"},
        {"buyer level skips the buyer's order of another item",
         {{"2", "888", "B", "", recent}},
         "cid-b",
         "777",
         {},
         "",
         "按 ['买家 B + 商品 777', '买家 B', '商品 777'] 都没匹配到待发货订单（待发货 1 单，其中本程序已处理 0 单）"},
        {"buyer level takes the buyer's order without an item id",
         {{"2", "", "B", "", recent}, {"3", "888", "B", "", recent}},
         "cid-b",
         "777",
         {},
         "2",
         "按「买家 B」唯一命中（付款时间 " + recent + "）"},
        {"item unknown: the buyer's only order",
         {{"3", "888", "B", "", recent}, {"4", "888", "A", "", recent}},
         "cid-b",
         "",
         {},
         "3",
         "按「买家 B」唯一命中（付款时间 " + recent + "）"},
        {"buyer unknown: the item's only order, whoever bought it",
         {{"4", "777", "A", "", recent}},
         "cid-x",
         "777",
         {},
         "4",
         "按「商品 777」唯一命中（付款时间 " + recent + "）"},
        {"neither known: no guess",
         {{"4", "777", "A", "", recent}, {"5", "888", "A", "", recent}},
         "cid-x",
         "",
         {},
         "",
         "买家 ID 和商品 ID 都没能确定，待发货共 2 单，不猜"},
        {"no pending order", {}, "cid-b", "777", {}, "", "闲鱼「我卖出的」里没查到「待发货」的订单"},
    };
    // Each case gets its own peer and book, so claims and orders cannot leak from one row to the
    // next.
    for (const auto& c : table) {
        Fixture f;
        // Only this conversation has a buyer; the rows that use "cid-x" thereby test an unknown
        // one.
        f.buyers["cid-b"] = "B";
        for (const auto& o : c.orders) f.peer.add(o);
        for (const auto& [id, conversation] : c.shipped) {
            // An order is claimed first and confirmed after, the order of calls a shipment makes.
            // The claim keeps the conversation, which later decides between "already shipped for
            // this payment" and "belongs to another".
            ASSERT_TRUE(f.book->claim(id, conversation)) << c.name;
            f.book->confirmed(id, clock::wall());
        }
        // A leftover from an earlier call. It must be gone even when nothing is resolved, or a
        // reader would take the old order for the current one.
        f.book->set_last_resolved_order(Json{{"stale", true}});
        // The paying conversation is "conv-1" in every row. In the shipped maps "conv-1" therefore
        // means this payment, "conv-9" another one, and "" one that is not known.
        const Resolution r = f.resolver.resolve_order_id("conv-1", c.item, c.cid);
        EXPECT_EQ(r.order_id, c.want_order) << c.name;
        EXPECT_EQ(r.note, c.want_note) << c.name;
        if (c.want_order.empty()) {
            // Without an order id there is neither a chosen row nor a stored last order; with one,
            // all three must name the same order.
            EXPECT_FALSE(r.chosen) << c.name;
            EXPECT_FALSE(f.book->last_resolved_order()) << c.name;
        } else {
            ASSERT_TRUE(r.chosen) << c.name;
            EXPECT_EQ(r.chosen->order_id, c.want_order) << c.name;
            EXPECT_EQ(f.book->last_resolved_order(), r.chosen->to_json()) << c.name;
        }
    }
}

// Buyer B pays for the item that buyer A bought earlier and whose order is
// still pending: B's own order is not listed yet, so nothing is certain,
// whatever the window.
TEST(ResolveOrderId, AnotherBuyersPendingOrderIsNeverThisPayment) {
    Fixture f;
    f.buyers["cid-b"] = "B";
    // Paid one minute ago, so its time gives no reason to leave it out; only the buyer id does.
    f.peer.add({"A-1", "777", "A", "", f.now_text(-60), "9.9"});
    // Sets the window to 0, so that the refusal below cannot be put down to an order that is too
    // old.
    f.store->update(Json{{"ship", {{"platform_confirm_window_minutes", 0}}}});
    const Resolution before = f.resolver.resolve_order_id("conv-b", "777", "cid-b");
    EXPECT_EQ(before.order_id, "");
    EXPECT_NE(before.note.find("都没匹配到待发货订单"), std::string::npos) << before.note;

    // The list is read anew on each call, so the buyer's own order is found as soon as it appears,
    // at the strictest level and in spite of A's order for the same item.
    f.peer.add({"B-1", "777", "B", "", f.now_text(), "9.9"});
    EXPECT_EQ(f.resolver.resolve_order_id("conv-b", "777", "cid-b").order_id, "B-1");
}

// An order another caller is confirming right now counts as handled.
TEST(ResolveOrderId, AnOrderInFlightCountsAsHandled) {
    Fixture f;
    f.buyers["cid-b"] = "B";
    f.peer.add({"1", "777", "B", "", f.now_text()});
    // Claimed but not confirmed: the claim alone must be enough to keep a second caller from
    // shipping the order again.
    ASSERT_TRUE(f.book->claim("1", "conv-b"));
    EXPECT_EQ(f.resolver.resolve_order_id("conv-b", "777", "cid-b").note,
              std::string(RESOLVE_ALREADY_SHIPPED) + "按「买家 B + 商品 777」匹配到的订单本程序已发过");
    // Claimed for another payment of the buyer: no answer, and never "shipped".
    const Resolution other = f.resolver.resolve_order_id("conv-b2", "777", "cid-b");
    EXPECT_EQ(other.order_id, "");
    EXPECT_EQ(other.candidates, std::vector<std::string>{"1"});
    EXPECT_EQ(other.unsure, Unsure::not_this_payment);
    // Giving the claim back, as after an attempt that failed, makes the order available again.
    f.book->release("1");
    EXPECT_EQ(f.resolver.resolve_order_id("conv-b", "777", "cid-b").order_id, "1");
}

// The item level of a buyer whose id is unknown (a buyer who paid without
// chatting): conversation "conv-z", item 777. The only pending order of the
// item is taken only when nothing says it may be another payment's.
TEST(ResolveOrderId, ItemOnlyMatchOfAnUnknownBuyer) {
    const std::string recent = soldpeer::local_time_text(clock::wall() - 60);
    // Taken once, so the ages of all the payments in the table are measured from the same moment.
    const double now = clock::wall();
    struct Case {
        const char* name;
        std::vector<Order> orders;
        // What the delivery record knows: conversation, item, buyer, time, state and the matched
        // order, and last the further payments seen in that conversation, each with its time and
        // item. An empty item there means it was not identified.
        std::vector<PaidEntry> payments;
        std::map<std::string, std::string> confirmed;  // order -> conversation, in this shipper's book
        std::string want_order, want_note;
        std::vector<std::string> want_candidates;
    };
    // A payment of X from five minutes ago with no matched order. It raises two doubts in the row
    // that uses it: an order of item 777 is still owed to somebody, and the listed order's buyer X
    // was served in another conversation.
    const PaidEntry held_x{"conv-x", "777", "X", now - 300, PaidState::held, "", "", {}};
    // With the buyer unknown, a single match at the item level is taken only when nothing speaks
    // against it. A payment without a matched order counts as a doubt if its item is 777 or was
    // not identified; a further payment does so too, even in this conversation. A payment of
    // another item is no doubt, nor is one three hours old (10800 s against the 7200 s window),
    // nor one already matched. A doubtful order is named as a candidate but not chosen.
    const std::vector<Case> table = {
        {"nothing against it",
         {{"Z-1", "777", "Z", "", recent}},
         {},
         {},
         "Z-1",
         "按「商品 777」唯一命中（付款时间 " + recent + "）",
         {}},
        {"X's order was held for want of stock, Z pays after the restock",
         {{"X-1", "777", "X", "", recent}},
         {held_x},
         {},
         "",
         "按「商品 777」匹配到订单 X-1，但买家 ID 未知，且本程序还有 1 笔该商品的付款没对上订单、订单 X-1 "
         "的买家是本程序在另一个会话服务过的，不能认定是这笔付款的订单",
         {"X-1"}},
        {"a payment whose item was never identified may be this item's",
         {{"Z-1", "777", "Z", "", recent}},
         {{"conv-q", "", "", now - 60, PaidState::held, "", "", {}}},
         {},
         "",
         "按「商品 777」匹配到订单 Z-1，但买家 ID 未知，且本程序还有 1 笔该商品的付款没对上订单，不能认定是这笔付款的订单",
         {"Z-1"}},
        {"two pending orders of the item",
         {{"X-1", "777", "X", "", recent}, {"Z-1", "777", "Z", "", recent}},
         {},
         {},
         "",
         "按「商品 777」匹配到订单 X-1, Z-1，但买家 ID 未知，且该商品有 2 单待发货，不能认定是这笔付款的订单",
         {"X-1", "Z-1"}},
        {"another payment's confirmed order still listed (the list lags)",
         {{"A-1", "777", "A", "", recent}},
         {},
         {{"A-1", "conv-a"}},
         "",
         "按「商品 777」匹配到的订单都不是这笔付款的：订单 A-1 是本程序为其他付款确认过的（列表尚未刷新），等这笔付款的订单同步",
         {"A-1"}},
        {"another conversation's matched payment had a further one of the item",
         {{"Y-2", "777", "Y", "", recent}},
         {{"conv-y", "777", "", now - 600, PaidState::sent, "Y-1", "", {{now - 120, "777"}}}},
         {},
         "",
         "按「商品 777」匹配到订单 Y-2，但买家 ID 未知，且本程序还有 1 笔该商品的付款没对上订单，不能认定是这笔付款的订单",
         {"Y-2"}},
        {"a further payment of any item, this conversation's own included",
         {{"Z-1", "777", "Z", "", recent}},
         {{"conv-z", "777", "", now - 60, PaidState::sent, "", "", {{now - 30, ""}}}},
         {},
         "",
         "按「商品 777」匹配到订单 Z-1，但买家 ID 未知，且本程序还有 1 笔该商品的付款没对上订单，不能认定是这笔付款的订单",
         {"Z-1"}},
        {"a further payment of another item, or older than the window, is no doubt",
         {{"Z-1", "777", "Z", "", recent}},
         {{"conv-y", "888", "", now - 60, PaidState::sent, "Y-1", "", {{now - 30, "888"}, {now - 3 * 3600, "777"}}}},
         {},
         "Z-1",
         "按「商品 777」唯一命中（付款时间 " + recent + "）",
         {}},
        {"this payment's own confirmed order",
         {{"Z-1", "777", "Z", "", recent}},
         {},
         {{"Z-1", "conv-z"}},
         "",
         std::string(RESOLVE_ALREADY_SHIPPED) + "按「商品 777」匹配到的订单本程序已为这笔付款确认过",
         {}},
        {"confirmed before a restart: the record still knows whose it was",
         {{"Z-1", "777", "Z", "", recent}},
         {{"conv-z", "777", "", now - 60, PaidState::sent, "Z-1", "", {}}},
         {},
         "",
         std::string(RESOLVE_ALREADY_SHIPPED) + "按「商品 777」匹配到的订单本程序已为这笔付款确认过",
         {}},
        {"another conversation's delivered payment, matched, is no doubt",
         {{"Z-1", "777", "Z", "", recent}},
         {{"conv-a", "777", "", now - 60, PaidState::sent, "A-1", "", {}}},
         {},
         "Z-1",
         "按「商品 777」唯一命中（付款时间 " + recent + "）",
         {}},
    };
    for (const auto& c : table) {
        Fixture f;
        for (const auto& o : c.orders) f.peer.add(o);
        // Must be set before the call below, because the resolver asks for the record while it
        // resolves.
        f.payments = c.payments;
        for (const auto& [order, conversation] : c.confirmed) {
            ASSERT_TRUE(f.book->claim(order, conversation));
            f.book->confirmed(order, clock::wall());
        }
        // "cid-z" has no entry in the buyer table, so the search starts with the item alone.
        const Resolution r = f.resolver.resolve_order_id("conv-z", "777", "cid-z");
        EXPECT_EQ(r.order_id, c.want_order) << c.name;
        EXPECT_EQ(r.note, c.want_note) << c.name;
        // Candidates are filled only for doubtful matches. They stay empty when the order is taken
        // and when it was already confirmed for this payment.
        EXPECT_EQ(r.candidates, c.want_candidates) << c.name;
    }
    // An order paid after this payment's reminder was taken up is another
    // buyer's, whose reminder may still wait behind this one.
    Fixture f;
    f.peer.add({"Y-1", "777", "Y", "", soldpeer::local_time_text(now + 60)});
    // This conversation's own entry gives the time of the reminder, now - 30. The order was paid
    // at now + 60, that is 90 s after it, and a payment cannot come after its own reminder.
    f.payments = {{"conv-z", "777", "", now - 30, PaidState::sent, "", "", {}}};
    const Resolution later = f.resolver.resolve_order_id("conv-z", "777", "cid-z");
    EXPECT_EQ(later.order_id, "");
    EXPECT_EQ(later.note,
              "按「商品 777」匹配到的订单都不是这笔付款的：订单 Y-1 付款晚于这笔付款提醒，等这笔付款的订单同步");
    EXPECT_EQ(later.candidates, std::vector<std::string>{"Y-1"});  // named for the seller's last notice
    EXPECT_EQ(later.unsure, Unsure::not_this_payment);
    // Paid two seconds before the reminder, so it fits. The later order drops out of the
    // candidates but still counts as a pending order of the item, which is why this one is not
    // taken.
    f.peer.add({"Z-1", "777", "Z", "", soldpeer::local_time_text(now - 32)});
    EXPECT_EQ(f.resolver.resolve_order_id("conv-z", "777", "cid-z").candidates,
              (std::vector<std::string>{"Z-1"}));  // two pending orders of the item: named, not taken

    // The first try, right after the delivery: reminders queued behind this
    // one are not on record yet, so even a clean match waits for the retry.
    Fixture g;
    g.peer.add({"Z-1", "777", "Z", "", recent});
    // The last argument says whether other reminders have had time to reach the record. With false
    // the match is only named; the same call with true takes it, with nothing else changed.
    const Resolution first = g.resolver.resolve_order_id("conv-z", "777", "cid-z", false);
    EXPECT_EQ(first.order_id, "");
    EXPECT_EQ(first.candidates, std::vector<std::string>{"Z-1"});
    EXPECT_EQ(g.resolver.resolve_order_id("conv-z", "777", "cid-z", true).order_id, "Z-1");
}

// A row that names no buyer may be anyone's: for a known buyer too it is an
// item-level candidate, with the checks and the wait of one.
TEST(ResolveOrderId, ARowWithoutABuyerIsAnItemLevelCandidate) {
    const double now = clock::wall();
    Fixture f;
    // The buyer is known here, so the doubt comes from the row, which names no buyer, and not from
    // the conversation.
    f.buyers["cid-b"] = "B";
    f.peer.add({"N-1", "777", "", "", soldpeer::local_time_text(now - 60)});
    const Resolution first = f.resolver.resolve_order_id("conv-b", "777", "cid-b", false);
    EXPECT_EQ(first.order_id, "");
    EXPECT_EQ(
        first.note,
        "按「商品 777」匹配到订单 N-1，但订单没有买家 ID，且别的付款提醒可能还没处理完，稍后再核对，不能认定是这笔付款的订单");
    EXPECT_EQ(first.candidates, std::vector<std::string>{"N-1"});
    // A reason of its own, apart from not_this_payment: the order may well be the right one, but
    // the row does not prove it.
    EXPECT_EQ(first.unsure, Unsure::row_without_buyer);
    // X's payment for the same item has no order yet, so N-1 may just as well be X's. Once the
    // entry is cleared, the same row is accepted.
    f.payments = {{"conv-x", "777", "X", now - 300, PaidState::held, "", "", {}}};
    EXPECT_EQ(f.resolver.resolve_order_id("conv-b", "777", "cid-b").order_id, "");
    f.payments.clear();
    EXPECT_EQ(f.resolver.resolve_order_id("conv-b", "777", "cid-b").order_id, "N-1");
}

// The marketplace's clock runs ahead of this machine's: the payment times of
// its list are read on its own clock (the Date of its answers).
TEST(ResolveOrderId, PaymentTimesAreJudgedOnTheMarketplacesClock) {
    const double now = clock::wall();
    Fixture f;
    f.peer.set_clock_skew(300);
    // On the marketplace's clock this was paid 20 s ago, though the text reads 280 s ahead of this
    // machine. Shifted back by 300 s it lies at now - 20, ten seconds before the reminder at now -
    // 10, so it fits.
    f.peer.add({"Z-1", "777", "Z", "", soldpeer::local_time_text(now + 300 - 20)});
    f.payments = {{"conv-z", "777", "", now - 10, PaidState::sent, "", "", {}}};
    EXPECT_EQ(f.resolver.resolve_order_id("conv-z", "777", "cid-z").order_id, "Z-1");
    // Without the skew the same text means 290 s after the reminder, and the order is refused. It
    // also shows that the offset follows the latest answer and is not kept from the first one.
    f.peer.set_clock_skew(0);
    EXPECT_EQ(f.resolver.resolve_order_id("conv-z", "777", "cid-z").unsure, Unsure::not_this_payment);
}
