// The entry of trade reminders, the paid-order path up to its PaidOrder,
// and the hand-off of completed trades.
#include <cmath>

#include "base/background.h"
#include "base/clock.h"
#include "base/log.h"
#include "host/config_store.h"
#include "shipper/paid_order.h"
#include "shipper/shipper.h"

namespace sh::ship {

// Routes trade reminders by their exact text: a payment enters the delivery path, a completed
// trade goes to the reviewer, and the others are only logged. A payment takes its queued arrival
// and is then checked against the buyer's "paid" stamp. The first one runs as a PaidOrder; a
// repeat is struck off the record and, if it looks like a further payment, told to the seller. The
// stamps in handled_ are what keeps a repeated reminder from starting the same work twice.
void Shipper::on_order_event(std::string_view reminder, std::string_view user_id, std::string_view cid,
                             std::string_view raw_text) {
    // Exact texts only: a trailing space makes another reminder.
    if (reminder == "买家已付款" || reminder == "等待卖家发货") {
        on_paid(user_id, cid, raw_text, reminder);
    } else if (reminder == "等待买家付款") {
        log_info("订单提醒: 用户 {} 尚未付款", user_id);
    } else if (reminder == "交易关闭") {
        log_info("订单提醒: 用户 {} 的订单已关闭", user_id);
    } else if (reminder == "卖家已发货") {
        log_info("订单提醒: {} - 用户 {}", reminder, user_id);
    } else if (reminder == "交易成功") {
        log_info("订单提醒: {} - 用户 {}", reminder, user_id);
        on_trade_success(user_id, cid, raw_text);
    } else {
        log_debug("订单事件: {} - 用户 {}", reminder, user_id);
    }
}

// Asking also leaves the stamp when there was none, so two calls in a row for the same user and
// signature give false, then true.
bool Shipper::dedupe(std::string_view user_id, std::string_view sig, double window) {
    return handled_.check(user_id, sig, window).has_value();
}

void Shipper::on_paid(std::string_view user_id, std::string_view cid, std::string_view raw_text,
                      std::string_view reminder) {
    const std::string conversation(user_id);
    // Taken before the repeat check, so that a repeat uses up its own arrival too; left in the
    // queue, it would be paired with this buyer's next payment.
    const std::optional<Arrival> arrival = take_arrival(conversation);
    const std::string message_id = find_message_id(raw_text);
    // One clock reading serves the check and the repeat handling, so now - age gives back the time
    // of the accepted payment: accepted at 1000 and repeated at 1030, the age is 30.
    const double now = clock::wall();
    if (const auto age = handled_.check_at(now, user_id, "paid", EventStamps::kWindow)) {
        log_debug("重复付款事件已忽略: {}", user_id);
        settle_repeat(conversation, raw_text, reminder, arrival, now, *age);
        return;
    }
    repeats_.accepted(conversation, now, reminder, message_id);
    log_info("检测到买家付款: 用户 {}，开始自动发货流程", user_id);
    continue_paid(user_id, cid, raw_text, arrival);
}

void Shipper::continue_paid(std::string_view user_id, std::string_view cid, std::string_view raw_text,
                            const std::optional<Arrival>& arrival) {
    PaidOrder(*this, user_id, cid, raw_text, arrival).run();
}

// Settling comes first, so that the next start does not report this reminder as unfinished work. A
// failed write is logged and the repeat is still classified.
void Shipper::settle_repeat(const std::string& conversation, std::string_view raw_text, std::string_view reminder,
                            const std::optional<Arrival>& arrival, double now, double age) {
    if (arrival) {
        try {
            record_->settle(conversation, *arrival);
        } catch (const std::exception& e) {
            log_warning("[发货记录] 会话 {} 的付款提醒没能从记录上销掉: {}", conversation, e.what());
        }
    }
    // The stamp stays where it is, whatever the repeat turns out to be.
    if (repeats_.dropped(conversation, now - age, age, reminder, find_message_id(raw_text)) == RepeatKind::further)
        further_payment(conversation, raw_text, now, age);
}

void Shipper::further_payment(std::string_view user_id, std::string_view raw_text, double now, double age) {
    const std::string text =
        fmt::format("买家 {} 在上一笔付款 {} 秒后又有付款提醒，已按重复推送忽略；如果这是第二笔订单，请人工发货",
                    user_id, static_cast<long long>(std::floor(age)));
    log_warning("{}", text);
    // On record, it keeps an item-only match of another payment from taking its order.
    try {
        // A failure here is caught so that the seller's notice below still goes out.
        delivery_record().further_payment(std::string(user_id),
                                          FurtherPayment{now, find_item_id(raw_text).value_or("")});
    } catch (const std::exception& e) {
        log_warning("[发货记录] 会话 {} 的又一笔付款没能记下: {}", user_id, e.what());
    }
    const std::string account = label();
    notify("ship_fail", [&](host::Notifier& n) { n.ship_fail(account, text); });
}

void Shipper::on_trade_success(std::string_view user_id, std::string_view cid, std::string_view raw_text) {
    bg::run_guarded(LogLevel::warning, "交易成功事件处理异常: ", [&] {
        // The stamp is set before the reviewer is looked up, so a repeat within the window is
        // ignored even when the first event was not queued.
        if (dedupe(user_id, "rated")) {
            log_debug("重复交易成功事件已忽略: {}", user_id);
            return;
        }
        std::shared_ptr<ReviewerPort> reviewer;
        if (services_.neighbours.reviewer) reviewer = services_.neighbours.reviewer();
        if (!reviewer) return;  // no review queue yet; the "rated" stamp stays
        const std::string item_id = find_item_id(raw_text).value_or("");
        const std::string order_id = find_order_id(raw_text).value_or("");
        reviewer->enqueue_review(order_id, item_id, user_id, raw_text);
    });
}

}  // namespace sh::ship
