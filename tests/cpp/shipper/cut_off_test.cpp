// A queued paid reminder that will not be handled (its slot went to another
// seller) is work cut off like a killed process's: the seller hears of it,
// and the payment stays on record as one without a delivery.
#include <gtest/gtest.h>

#include "host/notifier.h"
#include "shipper/recording_notifier.h"
#include "shipper/shipper.h"
#include "shipper/stock_fixture.h"
#include "support/memory_config_store.h"

using namespace sh;
using namespace sh::ship;

class CutOffWork : public shiptest::StockDir {};

TEST_F(CutOffWork, AQueuedReminderGivenUpIsReportedAndStaysUnmatched) {
    auto notifier = std::make_shared<sh::testing::RecordingNotifier>();
    host::set_notifier_service(notifier);
    ShipperServices services;
    services.store = std::make_shared<sh::testing::MemoryConfigStore>();
    services.send = [](std::string_view, std::string_view, std::string_view) {};
    auto shipper = std::make_shared<Shipper>(std::move(services));

    shipper->on_order_arrived("买家已付款", "c1", "cid1", R"({"3":{"redReminder":"买家已付款","itemId":"777000"}})");
    shipper->on_order_arrived("交易成功", "c2", "cid2", "{}");  // no payment: not on record
    ASSERT_EQ(shipper->delivery_record().entries().size(), 1u);
    shipper->give_up_queued("c1", "这个账号已换成另一个卖家登录");

    const auto fails = notifier->ship_fails();
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0].second,
              "买家 c1 的付款提醒已收到（商品 777000），但没有自动发货：这个账号已换成另一个卖家登录，"
              "没有向买家发出任何发货内容。请核对这笔付款后人工补发");
    const auto entries = shipper->delivery_record().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].state, PaidState::held);
    EXPECT_TRUE(entries[0].arrivals.empty());
    shipper->on_account_start();  // handed over already: nothing more to say
    EXPECT_EQ(notifier->ship_fails().size(), 1u);
    host::set_notifier_service(nullptr);
}

// A reminder cut off in the queue of a conversation delivered within the
// hour is told as its handling would have told it: most likely pushed again.
TEST_F(CutOffWork, AReminderOfADeliveredConversationIsToldAsARepeat) {
    auto notifier = std::make_shared<sh::testing::RecordingNotifier>();
    host::set_notifier_service(notifier);
    ShipperServices services;
    services.store = std::make_shared<sh::testing::MemoryConfigStore>();
    services.send = [](std::string_view, std::string_view, std::string_view) {};
    auto shipper = std::make_shared<Shipper>(std::move(services));
    const proc::ProcessStamp gone{proc::this_process().pid, proc::this_process().start + "-earlier"};
    DeliveryRecord& record = shipper->delivery_record();
    PaidEntry sent{"c1", "777000", "", clock::wall() - 60, PaidState::sent, "", "", {}};
    sent.writer = gone;
    sent.confirm = ConfirmState::ended;
    record.put(sent);
    record.arrived("c1", Arrival{clock::wall() - 10, gone});

    shipper->on_account_start();
    const auto fails = notifier->ship_fails();
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0].second,
              "买家 c1 的付款提醒已收到（商品 777000），但一小时内已向这个会话发过货（可能是重启后的重复推送），"
              "没有再发货；如确是新的一单，请人工发货");
    host::set_notifier_service(nullptr);
}
