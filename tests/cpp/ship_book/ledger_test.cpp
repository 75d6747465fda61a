#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "ship_book/ledger.h"
#include "ship_book/pending_report.h"
#include "support/memory_config_store.h"

using namespace sh;

namespace {

// Reads slowly, so that unserialised read-change-write calls would overlap.
class SlowStore final : public host::ConfigStore {
public:
    explicit SlowStore(Json doc) : inner_(std::move(doc)) {}
    Json section(std::string_view name) override {
        Json v = inner_.section(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return v;
    }
    Json get() override { return inner_.get(); }
    void update(const Json& patch) override { inner_.update(patch); }
    Json feature(std::string_view name, const Json& d) override { return inner_.feature(name, d); }

private:
    sh::testing::MemoryConfigStore inner_;
};

class Rows final : public ship_book::PublishedItemsSource {
public:
    explicit Rows(Json rows) : rows_(std::move(rows)) {}
    Json recent_published_items() override { return rows_; }

private:
    Json rows_;
};

}  // namespace

// Each call writes the whole map back: unserialised, a later write would put
// back the stale entry of an item that an earlier call had just changed.
TEST(ShipLedger, OverlappingSetModeCallsLoseNoEntry) {
    Json modes0 = Json::object();
    for (int i = 0; i < 8; ++i) modes0[std::to_string(1000000 + i)] = {{"mode", "auto"}};
    SlowStore store(Json{{"ship", {{"item_modes", modes0}}}});
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { ship_book::set_mode(store, std::to_string(1000000 + i), "manual"); });
    for (auto& t : threads) t.join();
    const Json modes = ship_book::modes_of(ship_book::ship_cfg(store));
    EXPECT_EQ(modes.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ship_book::mode_of(ship_book::ship_cfg(store), 1000000 + i), "manual");
}

TEST(ShipLedger, RefusalsAreValueErrors) {
    sh::testing::MemoryConfigStore store;
    EXPECT_THROW(ship_book::set_mode(store, "12345", "manual"), std::invalid_argument);
    EXPECT_THROW(ship_book::set_mode(store, "1234567", "Manual"), std::invalid_argument);
    EXPECT_TRUE(store.get().empty());
}

TEST(PendingReport, NanTimesSortAsZeroAndTiesByIdText) {
    sh::testing::MemoryConfigStore store(parse_json(R"({"listing": {"my_items": [
        {"item_id": "9000000", "added_at": 7}, {"item_id": "5000000", "added_at": NaN},
        {"item_id": "4000000", "added_at": -1}, {"item_id": "10000000", "added_at": 7}]}})"));
    Rows lister(parse_json(R"([{"item_id": "3000000", "ts": NaN}, {"item_id": "9000000", "ts": 99}])"));
    EXPECT_EQ(ship_book::pending_ids(store, &lister),
              (std::vector<std::string>{"10000000", "9000000", "3000000", "5000000", "4000000"}));
    const Json report = ship_book::pending(store, nullptr);
    EXPECT_EQ(report["total_items"], 4);
    EXPECT_TRUE(std::isnan(report["pending"][2]["added_at"].get<double>()));
}

namespace {

// A host whose thread is ended inside the call (as the host runtime ends a
// thread that calls in while it finalizes): the call unwinds the stack.
class EndingStore final : public host::ConfigStore {
public:
    Json section(std::string_view) override { pthread_exit(nullptr); }
    Json get() override { pthread_exit(nullptr); }
    void update(const Json&) override { pthread_exit(nullptr); }
    Json feature(std::string_view, const Json&) override { pthread_exit(nullptr); }
};

class EndingRows final : public ship_book::PublishedItemsSource {
public:
    Json recent_published_items() override { pthread_exit(nullptr); }
};

// Runs call on a thread of its own; true when the thread was ended inside
// it (unwound through the caller) rather than returning from it. A handler
// that swallowed the unwind would abort the process instead.
bool ends_inside(const std::function<void()>& call) {
    std::atomic<bool> unwound{false}, returned{false};
    std::thread([&] {
        struct Witness {
            std::atomic<bool>& flag;
            ~Witness() { flag = true; }
        } witness{unwound};
        call();
        returned = true;
    }).join();
    return unwound && !returned;
}

}  // namespace

TEST(ShipBookHostCalls, AThreadEndedInsideAHostCallUnwindsThroughTheFallbacks) {
    EndingStore store;
    EXPECT_TRUE(ends_inside([&] { ship_book::ship_cfg(store); }));
    EXPECT_TRUE(ends_inside([&] { ship_book::collect_items(store, nullptr); }));
    sh::testing::MemoryConfigStore fine;
    EndingRows lister;
    EXPECT_TRUE(ends_inside([&] { ship_book::collect_items(fine, &lister); }));
}
