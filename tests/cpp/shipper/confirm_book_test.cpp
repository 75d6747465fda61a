// The confirm book under threads: one claim per order, no entry lost while
// the record is pruned.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "shipper/confirm_book.h"
#include "shipper/platform_ship.h"

using namespace sh;
using namespace sh::ship;

TEST(ConfirmBook, PruningKeepsTheLastSevenDaysOnlyPastTheBound) {
    ConfirmBook book;
    const double now = clock::wall();
    Json seeded = Json::object();
    // Ten seconds past the maximum age, so these 249 are droppable as soon as pruning runs. With
    // 249 recent entries and one non-number, the seed holds 499.
    for (int i = 0; i < 249; ++i) seeded["old-" + std::to_string(i)] = now - kShippedOrdersMaxAge - 10;
    for (int i = 0; i < 249; ++i) seeded["new-" + std::to_string(i)] = now - 3600;
    seeded["host-set"] = "yesterday";  // no number: kept
    book.set_shipped_orders(seeded);

    book.confirmed("fresh-1", now);  // 500 entries: no pruning yet
    EXPECT_EQ(book.shipped_orders().size(), 500u);
    EXPECT_TRUE(book.shipped_orders().contains("old-0"));
    book.confirmed("fresh-2", now);  // 501: the old ones go
    const Json kept = book.shipped_orders();
    // 501 less the 249 old ones: 249 recent, host-set and the two fresh confirmations.
    EXPECT_EQ(kept.size(), 252u);
    EXPECT_FALSE(kept.contains("old-0"));
    EXPECT_TRUE(kept.contains("new-248"));
    EXPECT_TRUE(kept.contains("host-set"));
    EXPECT_EQ(kept["fresh-2"], now);

    // A value that is no object is refused before it replaces anything, so the 252 entries remain.
    EXPECT_THROW(book.set_shipped_orders(Json::array()), std::invalid_argument);
    EXPECT_EQ(book.shipped_orders().size(), 252u);
}

TEST(ConfirmBook, ClaimsSettleOnceAndReleasedOnesCanBeClaimedAgain) {
    ConfirmBook book;
    EXPECT_TRUE(book.claim("1"));
    EXPECT_FALSE(book.claim("1"));
    EXPECT_TRUE(book.confirmed_or_in_flight("1"));
    EXPECT_FALSE(book.shipped_orders().contains("1"));
    {
        // The guard takes over the claim made above; it does not claim the order itself.
        ClaimGuard guard(book, "1");  // left without a confirmation: released
    }
    EXPECT_FALSE(book.confirmed_or_in_flight("1"));
    ASSERT_TRUE(book.claim("1"));
    // This temporary guard is destroyed at the end of the statement. Having confirmed, it must not
    // release the order, so the next claim is still refused.
    ClaimGuard(book, "1").confirmed(42.0);
    EXPECT_FALSE(book.claim("1"));
    EXPECT_EQ(book.shipped_orders(), Json({{"1", 42.0}}));
}

TEST(ConfirmBook, ThreadsClaimEachOrderOnceAndLoseNoEntry) {
    ConfirmBook book;
    const double now = clock::wall();
    Json seeded = Json::object();
    // 600 is already past the 500 bound, but no entry is old enough to drop, so a missing one at
    // the end was lost to a race.
    for (int i = 0; i < 600; ++i) seeded["seed-" + std::to_string(i)] = now;  // every addition prunes
    book.set_shipped_orders(seeded);

    constexpr int kThreads = 8, kOrders = 300;
    std::atomic<int> wins{0};
    // Holds the threads back until all have been started, so that they compete for the same ids.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kOrders; ++i) {
                const std::string id = "order-" + std::to_string(i);
                // All eight threads walk the same 300 ids, giving 2400 attempts of which exactly
                // 300 may win.
                if (book.claim(id)) {
                    ++wins;
                    book.confirmed(id, now);
                }
                // The result is ignored; these two calls only add concurrent access to the book's
                // other state.
                book.last_resolved_order();
                book.set_last_paid_amount(i);
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), kOrders);
    EXPECT_EQ(book.shipped_orders().size(), static_cast<size_t>(600 + kOrders));
}
