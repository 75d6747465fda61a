/*
 * Checks how item and order ids are picked out of raw event text by patterns, and how repeated
 * events are held back for a time. The id functions keep no state. EventStamps does: it remembers
 * when an event was last accepted per conversation and signature, so the order of the check_at
 * calls matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shipper/order_events.h"

using namespace sh::ship;

TEST(OrderEvents, ItemIdPatterns) {
    struct Case {
        std::string raw;
        std::optional<std::string> id;
    };
    // Longer than the 20 digits an item id may have, to show that the match is cut and not
    // refused.
    const std::string twenty_four(24, '7');
    const Case cases[] = {
        {R"({"itemId":"1234567"})", "1234567"},
        {R"({"itemId" :  1234567})", "1234567"},
        {R"({"itemId":"12345"})", std::nullopt},                             // five digits
        {R"({"itemId":")" + twenty_four + "\"}", std::string(20, '7')},      // its first 20
        {R"({"ItemId":"1234567"})", std::nullopt},                           // a capital I
        {R"({"auctionId":"111111111","itemId":"222222222"})", "222222222"},  // pattern order wins
        {R"({"item_id":"333333","itemid":"444444"})", "333333"},
        {R"({"x":"{\"itemId\":\"7654321098765\"}"})", "7654321098765"},  // the unescaped pass
        {R"({"itemId":"12345","auctionId":"9999999"})", "9999999"},
        {"", std::nullopt},
        {R"({"itemId":"١٢٣٤٥٦٧"})", "١٢٣٤٥٦٧"},  // the host's \d takes every decimal digit
    };
    for (const auto& c : cases) EXPECT_EQ(find_item_id(c.raw), c.id) << c.raw;
}

TEST(OrderEvents, OrderIdPatternsOnePassOnly) {
    // The orderId pattern is tried before tradeId, wherever the two stand in the text.
    EXPECT_EQ(find_order_id(R"({"tradeId":"123456","orderId":"999999"})"), "999999");
    // The id is handled as text, so a number too long for a 64-bit integer comes back digit for
    // digit.
    EXPECT_EQ(find_order_id(R"({"bizOrderId": 3000000000000000000000001})"), "3000000000000000000000001");
    EXPECT_EQ(find_order_id(R"({"orderId":"12345"})"), std::nullopt);
    // Escaped JSON inside a string is not searched for order ids, while find_item_id does make
    // that second pass.
    EXPECT_EQ(find_order_id(R"({"x":"{\"orderId\":\"1234567\"}"})"), std::nullopt);
}

TEST(EventStamps, WindowRunsFromTheAcceptedEvent) {
    EventStamps stamps;
    EXPECT_EQ(stamps.check_at(10000, "c1", "paid", 3600), std::nullopt);
    EXPECT_EQ(stamps.check_at(13000, "c1", "paid", 3600), 3000.0);  // a repeat; the stamp stays
    // 3700 s after the accepted event, so it is accepted again. Had the repeat at 13000 moved the
    // stamp, only 700 s would have passed and this event would be held back.
    EXPECT_EQ(stamps.check_at(13700, "c1", "paid", 3600), std::nullopt);
    EXPECT_EQ(stamps.check_at(13701, "c1", "rated", 3600), std::nullopt);  // signatures apart
    EXPECT_EQ(stamps.check_at(13702, "c2", "paid", 3600), std::nullopt);
    const auto snap = stamps.snapshot();
    EXPECT_EQ(snap.at({"c1", "paid"}), 13700.0);
}

TEST(EventStamps, PrunesOldEntriesAbove2000) {
    EventStamps stamps;
    std::map<EventStamps::Key, double> planted;
    for (int i = 0; i < 1000; ++i) planted[{"old" + std::to_string(i), "paid"}] = 1000.0;
    for (int i = 0; i < 1000; ++i) planted[{"young" + std::to_string(i), "paid"}] = 9000.0;
    // Plants exactly 2000 entries at once. The next accepted event takes the count above 2000 and
    // sets off the pruning: entries 9000 s old go, those 1000 s old lie inside the 3600 s window
    // and stay.
    stamps.replace(planted);
    EXPECT_EQ(stamps.check_at(10000, "new", "paid", 3600), std::nullopt);
    EXPECT_EQ(stamps.size(), 1001u);  // the 1000 old ones are gone, the young and the new stay
    EXPECT_EQ(stamps.snapshot().count({"old0", "paid"}), 0u);
}
