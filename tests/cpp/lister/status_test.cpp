// The listing status over a task table seeded here: sums, running ids in
// table order, the queue length, and a task table changing under it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "lister/lister.h"
#include "lister/status.h"
#include "support/memory_config_store.h"

namespace sh::lister {
namespace {

std::shared_ptr<Lister> make_lister(Json doc = Json::object()) {
    ListerServices s;
    s.config = std::make_shared<testing::MemoryConfigStore>(std::move(doc));
    return std::make_shared<Lister>(s);
}

// A task of the table with the given record fields.
void seed(TaskTable& table, Json record) {
    auto t = std::make_shared<ListingTask>();
    t->id = record["id"].get<std::string>();
    t->record = std::move(record);
    table.order.push_back(t);
    table.by_id[t->id] = t;
}

TEST(ListerStatus, TaskSumsFromTheTable) {
    auto l = make_lister(Json{
        {"listing", {{"templates", Json::array({Json{{"title", "a"}}, Json{{"title", "b"}}})}, {"enabled", true}}}});
    {
        std::lock_guard lk(l->lock());
        seed(l->tasks, Json{{"id", "t3"}, {"status", "running"}, {"ok", 2}, {"fail", 1}});
        seed(l->tasks, Json{{"id", "t1"}, {"status", "done"}, {"ok", 5}});
        seed(l->tasks, Json{{"id", "t2"}, {"status", "running"}, {"fail", 4}});
        seed(l->tasks, Json{{"id", "t4"}, {"status", "pending"}, {"ok", "x"}});
        l->tasks.queue = {"t4"};
    }
    const Json s = lister_status(*l);
    EXPECT_EQ(s["tasks"], 4);
    EXPECT_EQ(s["queued"], 1);
    EXPECT_EQ(s["running"], Json::array({"t3", "t2"}));
    EXPECT_EQ(s["ok"], 7);
    EXPECT_EQ(s["fail"], 5);
    EXPECT_EQ(s["templates"], 2);
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["alive"], false);
}

TEST(ListerStatus, ConsistentWhileTasksChange) {
    auto l = make_lister();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::lock_guard lk(l->lock());
            // each task moves one count from ok to fail: the sums stay 10
            l->tasks = TaskTable{};
            seed(l->tasks, Json{{"id", "a"}, {"status", "running"}, {"ok", 10 - i % 10}, {"fail", i % 10}});
        }
    });
    for (int n = 0; n < 200; ++n) {
        const Json s = lister_status(*l);
        if (s["tasks"] == 0) continue;
        EXPECT_EQ(s["ok"].get<int>() + s["fail"].get<int>(), 10);
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace sh::lister
