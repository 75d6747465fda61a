// The task table and the worker under concurrency: submitters, cancels and
// the worker at once never lose a count or run a task twice; start and stop
// racing each other never leave two workers or none; a view hears every
// change it is owed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "lister/lister.h"
#include "lister/tasks.h"
#include "lister/worker.h"
#include "support/memory_config_store.h"

namespace sh::lister {
namespace {

// Drives the task table and the worker from several threads at once, then checks that counts,
// results and final states agree. new_task enters a task, the worker started by start_worker
// carries it out unless cancel_task ends it first, and record_result stores each outcome and tells
// the task's view. Status, results and view are shared between threads, so the tests touch them
// under the lister's lock.
std::shared_ptr<Lister> dry_engine() {
    ListerServices s;
    s.config = std::make_shared<testing::MemoryConfigStore>(
        Json{{"listing", {{"enabled", true}, {"dry_run", true}, {"interval_seconds", 2}}}});
    return std::make_shared<Lister>(s);
}

bool ended(const Lister& l, const TaskPtr& t) {
    // The worker may change the status at any moment, so even this short read needs the lock.
    std::lock_guard lk(l.lock());
    const auto s = t->status();
    return s == "done" || s == "failed" || s == "cancelled";
}

Json targets(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(Json{{"item_id", std::to_string(100000 + i)}});
    return out;
}

TEST(TaskTable, ConcurrentSubmittersCancelsAndTheWorker) {
    clock::set_time_scale(200);
    auto l = dry_engine();
    start_worker(l);
    std::vector<TaskPtr> all;
    std::mutex all_mutex;
    std::vector<std::thread> submitters;
    for (int n = 0; n < 4; ++n) {
        submitters.emplace_back([&, n] {
            for (int k = 0; k < 30; ++k) {
                auto t = new_task(*l, "offshelf", plain_targets(targets(2)), Json());
                // One task in five is cancelled, 6 of each thread's 30, right after it is
                // submitted. The worker may not have begun it, be in the middle of it or have
                // finished it, and each case must end well.
                if (k % 5 == n % 5) cancel_task(*l, t->id);
                // Taken only after the calls into the lister, so that the submitters really meet
                // inside the task table instead of queueing here.
                std::lock_guard lk(all_mutex);
                all.push_back(t);
            }
        });
    }
    for (auto& t : submitters) t.join();
    // Running past the deadline fails nothing by itself; a task still pending or running then
    // fails the status check below.
    const double deadline = clock::monotonic() + 600;  // clock seconds
    while (clock::monotonic() < deadline) {
        bool done = true;
        for (const auto& t : all) done = done && ended(*l, t);
        if (done) break;
        clock::sleep(0.5);
    }
    stop_worker(*l);
    ASSERT_EQ(all.size(), 120u);
    for (const auto& t : all) {
        std::lock_guard lk(l->lock());
        const auto s = t->status();
        ASSERT_TRUE(s == "done" || s == "cancelled") << s;
        const auto done = t->record["done"].get<std::int64_t>();
        if (s == "done") EXPECT_EQ(done, 2);
        // A cancelled task may have done 0, 1 or 2 of its targets, but never more: a third would
        // mean that one ran twice.
        EXPECT_LE(done, 2);
        EXPECT_EQ(t->results.size(), static_cast<size_t>(done));
    }
}

TEST(Worker, StartAndStopRacingLeaveOneWorkerOrNone) {
    clock::set_time_scale(200);
    auto l = dry_engine();
    std::vector<std::thread> callers;
    for (int n = 0; n < 4; ++n) {
        callers.emplace_back([&, n] {
            for (int k = 0; k < 50; ++k) {
                // Neighbouring threads are out of step: at k = 0 thread 0 stops while thread 1
                // starts.
                if ((k + n) % 2) start_worker(l);
                else stop_worker(*l);
            }
        });
    }
    for (auto& t : callers) t.join();
    // The race may end either way, so one more start makes the state known; it must also be
    // harmless when a worker already runs.
    start_worker(l);
    EXPECT_TRUE(worker_alive(*l));
    auto t = new_task(*l, "offshelf", plain_targets(targets(1)), Json());
    const double deadline = clock::monotonic() + 300;
    while (!ended(*l, t) && clock::monotonic() < deadline) clock::sleep(0.5);
    EXPECT_TRUE(ended(*l, t));  // a worker runs: never none
    stop_worker(*l);
    EXPECT_FALSE(worker_alive(*l));
}

// Hears every change; counts what it was told.
class CountingView final : public TaskView {
public:
    // Asks for the results after the highest ordinal heard so far, then moves that mark up. Calls
    // may overlap, hence the atomics.
    void changed(const Lister& l, const TaskPtr& t) override {
        auto snap = snapshot_of(l, t, seen.load());
        for (const auto& r : snap.new_results) {
            std::uint64_t prev = seen.load();
            // A failed exchange reloads prev, and the loop stops once the mark is as high. If seen
            // is 5, ordinal 7 is stored, and a late 6 then changes nothing.
            while (r.ordinal > prev && !seen.compare_exchange_weak(prev, r.ordinal)) {
            }
        }
        ++calls;
    }
    std::atomic<std::uint64_t> seen{0};
    std::atomic<int> calls{0};
};

TEST(TaskTable, ViewsHearEveryRecordedResult) {
    auto l = dry_engine();
    auto t = new_task(*l, "offshelf", plain_targets(targets(1)), Json());
    auto view = std::make_shared<CountingView>();
    {
        std::lock_guard lk(l->lock());
        t->view = view;
    }
    std::vector<std::thread> writers;
    for (int n = 0; n < 4; ++n)
        writers.emplace_back([&] {
            // No worker is started here, so these 4 * 200 calls are the only source of results,
            // all for the same single target.
            for (int k = 0; k < 200; ++k) record_result(*l, t, t->items[0], false, "x");
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(view->seen.load(), 800u);
    EXPECT_EQ(view->calls.load(), 800);
    std::lock_guard lk(l->lock());
    // The kept results are capped while done goes on to 800, so the length of results cannot serve
    // as the count.
    EXPECT_EQ(t->results.size(), kMaxResults);
    EXPECT_EQ(t->record["done"], 800);
}

}  // namespace
}  // namespace sh::lister
