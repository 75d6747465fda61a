/*
 * Exercises the Reviewer without a gateway: a MemoryConfigStore supplies the settings and an
 * injected clock fixes the local time. The polish tests run one tick and read the effect from
 * last_polish_day and polished_view, and the queue tests enqueue and read pending_view. Order
 * lookup and the queue record are plain JSON functions, tested without a Reviewer. The module-wide
 * instance is shared state that init_reviewer replaces, together with what the review queue port
 * hands out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/json.h"
#include "ports/review_queue.h"
#include "reviewer/order_lookup.h"
#include "reviewer/reviewer.h"
#include "support/memory_config_store.h"

namespace sh::review {
namespace {

std::shared_ptr<testing::MemoryConfigStore> store_with(Json doc) {
    return std::make_shared<testing::MemoryConfigStore>(std::move(doc));
}

// Gives a clock that stands still. The lambda copies the arguments, so it stays valid after this
// function returns, and its fixed date is the 2026-03-07 that the polish tests look for.
LocalClock at(int hour, int minute, int second, double fraction = 0) {
    return [=] {
        LocalTime t;
        t.year = 2026;
        t.month = 3;
        t.day = 7;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        t.fraction = fraction;
        return t;
    };
}

// An empty polish list shows the window without any gateway: inside it the
// day gets the "__skip__" marker, before it nothing but the day bookkeeping.
TEST(PolishWindow, OpensAtTheConfiguredMinute) {
    struct Case {
        int hour, minute;
        LocalClock now;
        bool open;
    };
    // The fraction 0.999 must not round 9:59:59 up into the 10:00 window. The window also stays
    // open after its minute, as 23:00 shows for a 10:00 setting.
    const Case cases[] = {
        {10, 0, at(9, 59, 59, 0.999), false}, {10, 0, at(10, 0, 0), true},   {10, 0, at(23, 0, 0), true},
        {10, 30, at(10, 29, 59), false},      {10, 30, at(10, 30, 0), true}, {0, 0, at(0, 0, 0), true},
    };
    for (const Case& c : cases) {
        // A new Reviewer per case, or the marker from an open window would still be in the view of
        // the next case.
        auto r = Reviewer::create(store_with(
            {{"polish", {{"enabled", true}, {"hour", c.hour}, {"minute", c.minute}, {"item_ids", Json::array()}}}}));
        r->set_local_clock(c.now);
        r->tick_polish();
        EXPECT_EQ(r->last_polish_day(), "2026-03-07");
        const Json expected = c.open ? Json{{"2026-03-07", {"__skip__"}}} : Json::object();
        EXPECT_EQ(r->polished_view(), expected) << c.hour << ":" << c.minute;
    }
}

TEST(PolishWindow, SwitchedOffTouchesNothing) {
    // No enabled member means off. Hour 0 with a noon clock puts the tick well inside the window,
    // so the switch alone can be what stops it.
    auto r = Reviewer::create(store_with({{"polish", {{"hour", 0}}}}));
    r->set_local_clock(at(12, 0, 0));
    r->tick_polish();
    EXPECT_EQ(r->last_polish_day(), "");
    EXPECT_EQ(r->polished_view(), Json::object());
}

TEST(OrderLookup, MatchesOnlyTheSoughtItem) {
    const Json page = Json::parse(R"({"items":[{"orderId":"1"},{"orderId":"2","itemId":""},
        {"orderId":"3","itemId":"9","sub":{"bizOrderId":"4","itemId":"7"}},{"id":5,"itemId":7}]})");
    // The first match for item 7 is the nested sub, and the answer is that object's own bizOrderId
    // 4, not the enclosing order 3 nor the later entry with id 5.
    EXPECT_EQ(walk_order(page, "7"), "4");
    EXPECT_EQ(walk_order(page, "9"), "3");
    // An empty item id finds nothing, not even order 2, whose itemId is empty as well.
    EXPECT_EQ(walk_order(page, ""), std::nullopt);
    EXPECT_EQ(walk_order(page, "8"), std::nullopt);
}

TEST(OrderLookup, NestingPastTheBoundThrows) {
    auto nest = [](int depth) {
        Json j = {{"orderId", "1"}, {"itemId", "7"}};
        for (int i = 0; i < depth; ++i) j = Json::array({std::move(j)});
        return j;
    };
    // One array fewer than the bound, plus the object itself, makes exactly kMaxJsonDepth levels,
    // which are still searched. Deeper input throws, so it cannot be mistaken for an order that
    // was not found.
    EXPECT_EQ(walk_order(nest(kMaxJsonDepth - 1), "7"), "1");
    EXPECT_THROW(walk_order(nest(kMaxJsonDepth + 5), "7"), JsonError);
}

// A queued review as the host hands it back (members missing, false-like or
// of another type) and the record it writes, which reads back to itself.
TEST(ReviewEntryRecord, ReadsLenientlyAndWritesItsFieldsInOrder) {
    // Numbers are read from text where possible: "12.5" gives 12.5, and "7" gives 7 before the
    // clamp makes it 3. "soon" falls back to 0.0, and 2.9 is cut to 2.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"key":"o1","order_id":"o1","item_id":"i1","buyer_id":"b1","due_ts":1700000000.5,"tries":2,"raw":"提醒"})",
         R"({"key": "o1", "order_id": "o1", "item_id": "i1", "buyer_id": "b1", "due_ts": 1700000000.5, "tries": 2, )"
         R"("raw": "提醒"})"},
        {"{}", R"({"key": "", "order_id": "", "item_id": "", "buyer_id": "", "due_ts": 0.0, "tries": 0, "raw": ""})"},
        {"null", R"({"key": "", "order_id": "", "item_id": "", "buyer_id": "", "due_ts": 0.0, "tries": 0, "raw": ""})"},
        // false-like texts read "", other values their text; tries clamped to 0..3
        {R"({"key":0,"order_id":null,"item_id":false,"buyer_id":[],"due_ts":"12.5","tries":"7","raw":123})",
         R"({"key": "", "order_id": "", "item_id": "", "buyer_id": "", "due_ts": 12.5, "tries": 3, "raw": "123"})"},
        {R"({"key":1.5,"due_ts":"soon","tries":-2,"raw":true})",
         R"({"key": "1.5", "order_id": "", "item_id": "", "buyer_id": "", "due_ts": 0.0, "tries": 0, "raw": "True"})"},
        {R"({"due_ts":null,"tries":2.9})",
         R"({"key": "", "order_id": "", "item_id": "", "buyer_id": "", "due_ts": 0.0, "tries": 2, "raw": ""})"},
    };
    for (const auto& [record, written] : cases) {
        const Json out = ReviewEntry::from_json(parse_json(record)).to_json();
        // Compared as text, so that member order and 0.0 against 0 count too.
        EXPECT_EQ(dump_json(out, kHostDefaultRaw), written) << record;
        EXPECT_EQ(dump_json(ReviewEntry::from_json(out).to_json(), kHostDefaultRaw), written) << record;
    }
}

TEST(ReviewQueuePort, TheModuleWideInstanceTakesReviewsFromCpp) {
    auto r = init_reviewer(store_with({{"review", {{"delay_seconds", 0}}}}));
    EXPECT_EQ(get_reviewer(), r);
    auto queue = ports::review_queue();
    ASSERT_EQ(queue.get(), static_cast<ports::ReviewQueue*>(r.get()));
    // With the first argument empty, the second becomes the entry's key. The next call has both
    // empty and is dropped, which leaves one pending review.
    queue->enqueue_review("", "7001", "b1", "交易成功");
    queue->enqueue_review("", "", "b2", "x");
    const Json pending = r->pending_view();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending["7001"]["buyer_id"], "b1");
    EXPECT_EQ(pending["7001"]["raw"], "交易成功");
    // A second init must also move the port to the new instance, or callers would go on queueing
    // into the old one.
    auto again = init_reviewer(store_with(Json::object()));
    EXPECT_EQ(ports::review_queue().get(), static_cast<ports::ReviewQueue*>(again.get()));
}

TEST(ReviewerLifecycle, StopWithinTheFirstDelayRunsNoPass) {
    auto r = Reviewer::create(store_with({{"review", {{"enabled", true}, {"delay_seconds", 0}}}}));
    // The delay of 0 makes this entry due at once. With a longer delay it would stay pending even
    // if a pass ran, and the final count would prove nothing.
    r->enqueue_review("9001", "", "", "");
    r->start();
    // Starting twice is allowed, and a single stop is still enough to end the work.
    r->start();
    EXPECT_TRUE(r->running());
    r->stop();
    EXPECT_FALSE(r->running());
    EXPECT_TRUE(r->wait_stopped(2.0));
    EXPECT_EQ(r->pending_view().size(), 1u);  // no pass ran: not even the dry run finished it
}

}  // namespace
}  // namespace sh::review
