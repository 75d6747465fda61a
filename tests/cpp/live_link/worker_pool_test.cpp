// The AI reply workers: lazy threads, order, shutdown, and a pool that is
// let go by one of its own jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "live_link/worker_pool.h"

using namespace sh;
using namespace sh::live;

TEST(WorkerPool, StartsThreadsLazilyRunsInOrderAndFinishesQueuedJobsAfterShutdown) {
    WorkerPool pool(1, "ai-reply", "job failed: ");
    EXPECT_EQ(pool.threads(), 0u);
    Event gate;
    std::mutex m;
    std::vector<int> order;
    pool.submit([&] { gate.wait_for(10); });
    for (int i = 0; i < 5; ++i)
        pool.submit([&, i] {
            std::lock_guard lk(m);
            order.push_back(i);
        });
    pool.submit([] { throw std::runtime_error("boom"); });  // logged; the worker goes on
    pool.submit([&] {
        std::lock_guard lk(m);
        order.push_back(99);
    });
    pool.shutdown();
    EXPECT_THROW(pool.submit([] {}), PoolShutDown);
    gate.set();
    pool.wait_idle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_EQ(pool.threads(), 1u);

    WorkerPool four(4, "ai-reply", "");
    std::atomic<int> ran{0};
    Event hold;
    for (int i = 0; i < 10; ++i)
        four.submit([&] {
            hold.wait_for(10);
            ++ran;
        });
    EXPECT_EQ(four.threads(), 4u);
    hold.set();
    four.wait_idle();
    EXPECT_EQ(ran.load(), 10);
}

TEST(WorkerPool, MayBeDestroyedByItsOwnJob) {
    struct Owner {
        std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>(2, "ai-reply", "");
        std::atomic<bool>* gone;
        ~Owner() { gone->store(true); }
    };
    std::atomic<bool> gone{false};
    auto owner = std::make_shared<Owner>();
    owner->gone = &gone;
    Event started;
    owner->pool->submit([keep = owner, &started] { started.set(); });  // the job holds the owner
    owner.reset();
    ASSERT_TRUE(started.wait_for(10));
    const double deadline = clock::monotonic() + 10;
    while (!gone.load() && clock::monotonic() < deadline) clock::sleep(0.005);
    EXPECT_TRUE(gone.load());  // the pool went with its owner, on its own worker
}
