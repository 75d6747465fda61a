// The bounded wait of the paid-order path: the order worker polls the buyer's
// item context while another thread (the live client's connection thread)
// records the item card. The core's clock runs 20 times faster.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "shipper/shipper.h"
#include "shipper/stock_fixture.h"
#include "support/memory_config_store.h"

using namespace sh;
using namespace sh::ship;
using namespace std::chrono_literals;

// A base directory of its own: the shipper keeps its delivery record there.
class PaidOrderWait : public shiptest::StockDir {};

TEST_F(PaidOrderWait, AnItemRecordedMeanwhileEndsTheWait) {
    clock::set_time_scale(20);
    auto store = std::make_shared<sh::testing::MemoryConfigStore>(Json::parse(R"({"ship": {
        "platform_confirm": false, "identify_retry_seconds": 30, "identify_retry_interval": 1,
        "rules": [{"item_id": "700000001", "deliver_type": "text", "content": "感谢购买"}]}})"));
    std::mutex mutex;
    std::vector<std::string> sent;
    std::string context;  // the item the connection thread records
    std::atomic<int> asks{0};

    ShipperServices services;
    services.store = store;
    services.send = [&](std::string_view, std::string_view, std::string_view text) {
        std::lock_guard g(mutex);
        sent.emplace_back(text);
    };
    auto shipper = std::make_shared<Shipper>(std::move(services));
    shipper->attach_user_item_provider([&](std::string_view key) {
        ++asks;
        std::lock_guard g(mutex);
        return key == "c1" ? context : std::string();
    });

    // The certain lookup asks twice (conversation number, then conversation
    // id); the card arrives once the wait has begun.
    std::thread connection([&] {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (asks.load() < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
        std::lock_guard g(mutex);
        context = "700000001";
    });
    shipper->on_paid("c1", "cid1", R"({"1":"c1@goofish","3":{"redReminder":"买家已付款"}})");
    connection.join();

    EXPECT_EQ(sent, std::vector<std::string>{"感谢购买"});
    EXPECT_GE(asks.load(), 4);
    EXPECT_TRUE(shipper->last_ship_of("c1").has_value());
    clock::set_time_scale(1);
}
