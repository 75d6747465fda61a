// The platform confirmation and its deferred retry, against a real client on
// a loopback sold-order gateway. Tests of the retry run the core's clock 50
// times faster (a 30-second wait takes 0.6 s); not more, since the client's
// answer timeout runs on the same clock and must stay well above a loaded
// machine's loopback round trip.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/background.h"
#include "base/clock.h"
#include "shipper/platform_confirm.h"
#include "shipper/platform_ship.h"
#include "shipper/recording_notifier.h"
#include "shipper/sold_order_peer.h"
#include "support/memory_config_store.h"

using namespace sh;
using namespace sh::ship;
using sh::testing::MemoryConfigStore;
using sh::testing::RecordingNotifier;
using soldpeer::Order;

namespace {

const std::string kManualTail =
    "。请到闲鱼「我卖出的 → 待发货」手动点一次「去发货」，否则买家那侧订单会一直显示待发货。";
const std::string kNeverListed = "买家 conv-b 的发货内容已发出，但闲鱼订单一直没同步到「我卖出的」" + kManualTail;

class PlatformConfirmTest : public ::testing::Test {
protected:
    static void speed_up() { clock::set_time_scale(50); }
    void SetUp() override {
        host::set_notifier_service(notifier);
        buyers["cid-b"] = "B";
        confirm =
            PlatformConfirm::create(ShipperLinks{store,
                                                 [this]() -> std::shared_ptr<market::MarketApis> {
                                                     if (apis_throw_after >= 0 && apis_calls++ >= apis_throw_after)
                                                         throw std::runtime_error("client lookup broke");
                                                     return has_client ? apis : nullptr;
                                                 },
                                                 [this](const std::string&, const std::string& cid) {
                                                     std::lock_guard lk(buyers_mutex);
                                                     auto it = buyers.find(cid);
                                                     return it == buyers.end() ? std::string() : it->second;
                                                 },
                                                 [] { return std::string("店铺A"); },
                                                 {},
                                                 {},
                                                 {}},
                                    book);
    }
    void TearDown() override {
        EXPECT_TRUE(confirm->wait_retries_ended(10));
        host::set_notifier_service(nullptr);
        clock::set_time_scale(1);
    }
    std::string now_text() { return soldpeer::local_time_text(clock::wall()); }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& [label, text] : notifier->ship_fails()) {
            EXPECT_EQ(label, "店铺A");
            out.push_back(text);
        }
        return out;
    }

    soldpeer::SoldOrderPeer peer;
    std::shared_ptr<market::MarketApis> apis = peer.client();
    std::shared_ptr<MemoryConfigStore> store = std::make_shared<MemoryConfigStore>();
    std::shared_ptr<ConfirmBook> book = std::make_shared<ConfirmBook>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::mutex buyers_mutex;
    std::map<std::string, std::string> buyers;
    std::atomic<bool> has_client{true};
    std::atomic<int> apis_throw_after{-1}, apis_calls{0};
    std::shared_ptr<PlatformConfirm> confirm;
};

}  // namespace

TEST_F(PlatformConfirmTest, SingleMatchIsConfirmedOnTheCallersThread) {
    Order order{"1", "777", "B", "小B", now_text(), "9.90"};
    order.list_lags = true;  // the list has not caught up with the confirmation yet
    peer.add(order);
    peer.add({"2", "888", "B", "", now_text(), "5"});
    const ConfirmOutcome out = confirm->confirm_platform_shipping("conv-b", "777", "cid-b");
    EXPECT_EQ(out.result, PlatformShip::confirmed);
    EXPECT_EQ(out.paid_amount, 9.9);
    EXPECT_EQ(book->last_paid_amount(), 9.9);
    EXPECT_EQ(confirm->retries_running(), 0);
    EXPECT_EQ(peer.consigns(), std::vector<std::string>{"1"});  // the gateway's empty record is success
    EXPECT_EQ(peer.status("1"), "已发货");
    EXPECT_TRUE(book->shipped_orders().contains("1"));
    EXPECT_FALSE(book->confirmed_or_in_flight("2"));
    EXPECT_TRUE(notices().empty());

    // The same payment pushed again: already handled, no second request, and
    // never the buyer's other order.
    const ConfirmOutcome again = confirm->confirm_platform_shipping("conv-b", "777", "cid-b");
    EXPECT_EQ(again.result, PlatformShip::confirmed);
    EXPECT_EQ(again.paid_amount, 0.0);
    EXPECT_EQ(book->last_paid_amount(), 0.0);
    EXPECT_EQ(peer.consigns().size(), 1u);
}

TEST_F(PlatformConfirmTest, AmbiguousOrOldMatchesFailAtOnceWithTheNote) {
    peer.add({"1", "777", "B", "", now_text()});
    peer.add({"2", "777", "B", "", now_text()});
    const ConfirmOutcome out = confirm->confirm_platform_shipping("conv-b", "777", "cid-b");
    EXPECT_EQ(out.result, PlatformShip::failed);
    const std::string note = "按「买家 B + 商品 777」匹配到 2 单待发货，无法确定是哪一单，为避免发错单已转为人工处理";
    EXPECT_EQ(notices(), std::vector<std::string>{"买家 conv-b 的发货内容已发出，但**没能在闲鱼上确认发货**：" + note +
                                                  kManualTail});

    peer.add({"3", "888", "", "", soldpeer::local_time_text(clock::wall() - 6 * 3600)});
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-x", "888", "cid-x").result, PlatformShip::failed);
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_NE(notices()[1].find("付款时间都超过 120 分钟"), std::string::npos) << notices()[1];
    EXPECT_EQ(confirm->retries_running(), 0);
    EXPECT_TRUE(peer.consigns().empty());

    // A failing notifier costs only the notice.
    notifier->raise = true;
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::failed);
}

// Without a client the marketplace is never asked: the last notice says so
// and why, instead of blaming a list that never synchronised.
TEST_F(PlatformConfirmTest, NoClientEndsNamingWhyTheMarketplaceWasNotAsked) {
    speed_up();
    has_client = false;
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(notices(),
              std::vector<std::string>{
                  "买家 conv-b 的发货内容已发出，但一直没能向闲鱼查询订单（没有可用的账号接口），平台发货没有完成" +
                  kManualTail});
}

// An order not listed yet: the first call defers, the retry thread finds it.
TEST_F(PlatformConfirmTest, LateListedOrderIsConfirmedByTheRetryThread) {
    speed_up();
    Order late{"1", "777", "B", "", now_text(), "12"};
    late.listed_after = 2;
    peer.add(late);
    const ConfirmOutcome out = confirm->confirm_platform_shipping("conv-b", "777", "cid-b");
    EXPECT_EQ(out.result, PlatformShip::deferred);
    EXPECT_EQ(out.paid_amount, 0.0);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(peer.list_calls(), 3);
    EXPECT_EQ(peer.consigns(), std::vector<std::string>{"1"});
    EXPECT_TRUE(book->shipped_orders().contains("1"));
    EXPECT_EQ(book->last_paid_amount(), 0.0);  // the retry leaves the sale's amount alone
    EXPECT_TRUE(notices().empty());
}

// "没查到" (an empty list, a list that cannot be fetched, no client) waits for
// the list to catch up; after the last try the seller is told.
TEST_F(PlatformConfirmTest, NothingListedIsRetriedThenTheSellerIsTold) {
    speed_up();
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(peer.list_calls(), 1 + PLATFORM_SHIP_RETRY_MAX);
    EXPECT_EQ(notices(), std::vector<std::string>{kNeverListed});

    peer.fail_lists(true);
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(notices().size(), 2u);
    EXPECT_TRUE(peer.consigns().empty());
}

TEST_F(PlatformConfirmTest, ResolutionRaisingOnEveryTryEndsInTheFinalNotice) {
    speed_up();
    apis_throw_after = 1;  // the first call's lookup works, every later one raises
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(apis_calls.load(), 1 + PLATFORM_SHIP_RETRY_MAX);
    EXPECT_EQ(notices(), std::vector<std::string>{kNeverListed});
}

TEST_F(PlatformConfirmTest, RefusalInTheRetryEndsWithItsOwnNoticeAndReleasesTheClaim) {
    speed_up();
    Order late{"1", "777", "B", "", now_text()};
    late.listed_after = 1;
    peer.add(late);
    peer.refuse_consigns(true);
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(peer.consigns().size(), 1u);
    const auto n = notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].rfind("买家 conv-b 的订单 1 平台发货失败：", 0), 0u) << n[0];
    EXPECT_NE(n[0].find("暂时无法发货"), std::string::npos) << n[0];
    EXPECT_NE(n[0].find("。请到闲鱼手动点「去发货」"), std::string::npos) << n[0];
    EXPECT_FALSE(book->confirmed_or_in_flight("1"));

    // Refused on the caller's thread: false, and the order can be tried again.
    peer.refuse_consigns(false);
    EXPECT_TRUE(confirm->ship_order("1", "手动", "conv-b"));
    EXPECT_TRUE(book->shipped_orders().contains("1"));
}

TEST_F(PlatformConfirmTest, NoClientMeansNoConfirmation) {
    has_client = false;
    EXPECT_FALSE(confirm->ship_order("1", "n", "conv-b"));
    EXPECT_EQ(notices(), std::vector<std::string>{"订单 1 的平台发货没执行（账号接口不可用），请手动点「去发货」"});
    EXPECT_FALSE(book->confirmed_or_in_flight("1"));
}

// The retry thread is confirming the order (its request held at the gateway)
// when the worker handles a repeated push: one request. The hold must stay
// below the client's answer timeout, which runs on the same sped-up clock, so
// this test runs the clock slower.
TEST_F(PlatformConfirmTest, WorkerDoesNotConfirmWhatTheRetryThreadHolds) {
    clock::set_time_scale(20);
    Order late{"1", "777", "B", "", now_text(), "9.9"};
    late.listed_after = 1;
    peer.add(late);
    peer.close_gate();
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(peer.wait_consigns(1));
    const ConfirmOutcome worker = confirm->confirm_platform_shipping("conv-b", "777", "cid-b");
    const bool direct = confirm->ship_order("1", "again", "conv-b");
    peer.open_gate();
    EXPECT_EQ(worker.result, PlatformShip::confirmed);
    EXPECT_TRUE(direct);
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    EXPECT_EQ(peer.consigns(), std::vector<std::string>{"1"});
    EXPECT_TRUE(book->shipped_orders().contains("1"));
    EXPECT_TRUE(notices().empty());
}

// The worker holds the order's claim (its confirmation under way) when an
// earlier push's retry thread resolves the same order: the thread stops
// without a request of its own.
TEST_F(PlatformConfirmTest, RetryThreadDoesNotConfirmWhatTheWorkerHolds) {
    speed_up();
    Order late{"1", "777", "B", "", now_text(), "9.9"};
    late.listed_after = 1;
    peer.add(late);
    EXPECT_EQ(confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result, PlatformShip::deferred);
    ASSERT_TRUE(book->claim("1", "conv-b"));  // what the worker's ship_order holds during its call
    ASSERT_TRUE(confirm->wait_retries_ended(10));
    book->confirmed("1", clock::wall());
    EXPECT_EQ(peer.list_calls(), 2);
    EXPECT_TRUE(peer.consigns().empty());
    EXPECT_TRUE(notices().empty());
}

TEST_F(PlatformConfirmTest, EightThreadsConfirmingDifferentOrdersEachGetTheirOwnAmount) {
    constexpr int kThreads = 8;
    {
        std::lock_guard lk(buyers_mutex);
        for (int i = 0; i < kThreads; ++i) buyers["cid-" + std::to_string(i)] = "buyer-" + std::to_string(i);
    }
    for (int i = 0; i < kThreads; ++i)
        peer.add({"o" + std::to_string(i), "70" + std::to_string(i), "buyer-" + std::to_string(i), "", now_text(),
                  std::to_string(10 + i) + ".50"});
    std::vector<ConfirmOutcome> outcomes(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            outcomes[i] = confirm->confirm_platform_shipping("conv-" + std::to_string(i), "70" + std::to_string(i),
                                                             "cid-" + std::to_string(i));
        });
    go = true;
    for (auto& t : threads) t.join();
    const Json shipped = book->shipped_orders();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(outcomes[i].result, PlatformShip::confirmed) << i;
        EXPECT_EQ(outcomes[i].paid_amount, 10 + i + 0.5) << i;
        EXPECT_TRUE(shipped.contains("o" + std::to_string(i))) << i;
    }
    EXPECT_EQ(peer.consigns().size(), static_cast<size_t>(kThreads));
    EXPECT_TRUE(notices().empty());
}

// The exit hook ends a waiting retry thread at once and without a notice. It
// sets the process-wide exit flag for good, so it runs in a child process.
TEST(PlatformConfirmExit, ExitHookEndsWaitingRetriesWithoutANotice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            soldpeer::SoldOrderPeer peer;
            auto apis = peer.client();
            auto notifier = std::make_shared<RecordingNotifier>();
            host::set_notifier_service(notifier);
            auto confirm = PlatformConfirm::create(
                ShipperLinks{std::make_shared<MemoryConfigStore>(),
                             [&] { return apis; },
                             [](const std::string&, const std::string&) { return std::string("B"); },
                             [] { return std::string("店铺A"); },
                             {},
                             {},
                             {}},
                std::make_shared<ConfirmBook>());
            bool ok = confirm->confirm_platform_shipping("conv-b", "777", "cid-b").result == PlatformShip::deferred;
            ok = ok && confirm->retries_running() == 1;
            const double start = clock::monotonic();
            ok = ok && bg::stop_all(10) == 0;  // real clock: the thread was in its 30 s wait
            ok = ok && clock::monotonic() - start < 10 && confirm->retries_running() == 0;
            ok = ok && peer.list_calls() == 1 && notifier->ship_fails().empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
