// The one-at-a-time background worker of paid orders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "live_link/serial_worker.h"

using namespace sh::live;
using namespace std::chrono_literals;

// Jobs posted to a SerialWorker run on its background thread and report through flags and counters
// captured by reference. Each test reads its final results only after drain() has returned or the
// worker's destructor has finished, so no job is still writing.
TEST(SerialWorker, RunsJobsOneAtATimeInOrderAndSurvivesFailures) {
    SerialWorker worker("order-events", "job failed: ");
    std::mutex m;
    std::vector<int> done;
    std::atomic<int> inside{0}, overlap{0};
    for (int i = 0; i < 50; ++i) {
        worker.post([&, i] {
            if (++inside > 1) ++overlap;
            std::this_thread::sleep_for(100us);
            if (i == 7) {
                // The throw skips the decrement at the end; without this one each later job would
                // be counted as an overlap.
                --inside;
                throw std::runtime_error("boom");
            }
            {
                std::lock_guard lk(m);
                done.push_back(i);
            }
            --inside;
        });
    }
    worker.drain();
    EXPECT_EQ(overlap.load(), 0);
    ASSERT_EQ(done.size(), 49u);
    // Job 7 throws before its push: done[6] is 6, done[7] is 8 and done[48] is 49.
    for (size_t k = 0; k < done.size(); ++k) EXPECT_EQ(done[k], static_cast<int>(k < 7 ? k : k + 1));
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.pending(), 0u);
}

TEST(SerialWorker, PostDoesNotWaitAndTheThreadEndsWhenIdle) {
    SerialWorker worker("order-events", "job failed: ");
    std::atomic<bool> started{false}, release{false}, ran_second{false};
    worker.post([&] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!started) std::this_thread::sleep_for(1ms);
    worker.post([&] { ran_second = true; });  // queued behind the blocked one; returns at once
    EXPECT_TRUE(worker.running());
    // The running job is not counted, only the one waiting behind it.
    EXPECT_EQ(worker.pending(), 1u);
    release = true;
    worker.drain();
    EXPECT_TRUE(ran_second);
    EXPECT_FALSE(worker.running());
    // a new burst starts a new thread
    std::thread::id first, second;
    worker.post([&] { first = std::this_thread::get_id(); });
    worker.drain();
    worker.post([&] { second = std::this_thread::get_id(); });
    worker.drain();
    // A default id stands for no thread. The two ids are not compared, since an ended thread's id
    // may be reused.
    EXPECT_NE(first, std::thread::id());
    EXPECT_NE(second, std::thread::id());
}

TEST(SerialWorker, JobsFromManyThreadsAllRunAndDestructionWaitsForThem) {
    std::atomic<int> count{0};
    {
        SerialWorker worker("order-events", "job failed: ");
        std::vector<std::thread> posters;
        for (int t = 0; t < 8; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < 200; ++i) worker.post([&] { ++count; });
            });
        // Joining first means no post can reach a worker being destroyed; its destructor then
        // finishes the queue, 8 x 200 jobs.
        for (auto& t : posters) t.join();
    }
    EXPECT_EQ(count.load(), 1600);
}
