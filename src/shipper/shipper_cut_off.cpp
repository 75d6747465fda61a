// Paid reminders on record from their arrival, and the work cut off: what a
// shipper that is gone began and did not finish, reported when the account
// starts.
#include <cmath>

#include "base/background.h"
#include "base/clock.h"
#include "base/log.h"
#include "host/config_store.h"
#include "shipper/order_events.h"
#include "shipper/paid_repeats.h"
#include "shipper/platform_ship.h"
#include "shipper/ship_config.h"
#include "shipper/shipper.h"

namespace sh::ship {

namespace {

bool is_paid_reminder(std::string_view reminder) { return reminder == "买家已付款" || reminder == "等待卖家发货"; }

constexpr const char* kConfirmStep = "请到闲鱼「我卖出的 → 待发货」手动点一次「去发货」";
const std::string kConfirmByHand = std::string("；买家收到后，") + kConfirmStep;

std::string item_part(const PaidEntry& e) { return e.item_id.empty() ? "" : "（商品 " + e.item_id + "）"; }

// The notice of one piece of work cut off that is not resumed.
std::string cut_off_text(const CutOff& cut, const std::string& why) {
    const PaidEntry& e = cut.entry;
    const std::string who = "买家 " + e.conversation;
    switch (cut.kind) {
        case CutOff::Kind::waiting:
            // What its handling would have said: a reminder of a conversation
            // delivered within the hour is most likely pushed again.
            if (why.empty() && e.delivered() && cut.since >= e.ts && cut.since - e.ts < kRedeliveryWindow)
                return who + " 的付款提醒已收到" + item_part(e) +
                       "，但一小时内已向这个会话发过货（可能是重启后的重复推送），没有再发货；如确是新的一单，请人工发货";
            return who + " 的付款提醒已收到" + item_part(e) + "，但" +
                   (why.empty() ? "还没处理完程序就中断了" : "没有自动发货：" + why) +
                   "，没有向买家发出任何发货内容。请核对这笔付款后人工补发";
        case CutOff::Kind::claimed:
            return who + " 的付款" + item_part(e) +
                   "在发货前被中断，没有发出发货内容（付款确认消息可能已发出）。请核对这笔付款后人工补发";
        case CutOff::Kind::preparing:
            // The last segment may have gone out just before the end: then
            // only the confirmation is missing, and nobody else will do it.
            if (!e.keys.empty())
                return who + " 的发货" + item_part(e) + "在发完前被中断：已为他取出卡密 " + e.keys +
                       "，买家可能没有收到 —— 请先查看聊天记录，确认没收到再把这条卡密手动发给他" + kConfirmByHand;
            return who + " 的发货" + item_part(e) +
                   "在发完前被中断，买家可能没有收到全部内容 —— 请先查看聊天记录再决定是否人工补发" + kConfirmByHand;
        case CutOff::Kind::damaged:
            // Whether the goods went out is not on record any more: resuming
            // the confirmation could confirm an order for goods never sent.
            return who + " 的发货记录损坏" + item_part(e) +
                   "，读不出这笔发货进行到哪一步、闲鱼发货是否已确认 —— 请先查看聊天记录，确认买家收到后" +
                   kConfirmStep;
        case CutOff::Kind::unconfirmed: break;
    }
    return who + " 的发货内容已发出" + item_part(e) +
           "，但程序中断前没能在闲鱼确认发货。请到闲鱼「我卖出的 → 待发货」手动点一次「去发货」，否则买家那侧订单会一直显示待发货。";
}

}  // namespace

void Shipper::on_order_arrived(std::string_view reminder, std::string_view user_id, std::string_view /*cid*/,
                               std::string_view raw_text) {
    if (!is_paid_reminder(reminder) || user_id.empty()) return;
    bg::run_guarded(LogLevel::warning, "[发货记录] 付款提醒没能记下: ", [&] {
        const std::string conversation(user_id);
        const Arrival arrival{clock::wall(), proc::this_process(), find_message_id(raw_text)};
        record_->arrived(conversation, arrival, find_item_id(raw_text).value_or(""));
        std::lock_guard g(fields_);
        arrivals_[conversation].push_back(arrival);
    });
}

std::optional<Arrival> Shipper::take_arrival(const std::string& user_id) {
    std::lock_guard g(fields_);
    const auto it = arrivals_.find(user_id);
    if (it == arrivals_.end()) return std::nullopt;
    Arrival first = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) arrivals_.erase(it);
    return first;
}

void Shipper::on_account_start() {
    bg::run_guarded(LogLevel::warning, "[发货记录] 启动时没能核对上次中断的发货: ", [&] {
        for (const CutOff& cut : record_->take_cut_off()) report_cut_off(cut);
    });
}

void Shipper::give_up_queued(std::string_view user_id, const std::string& why) {
    bg::run_guarded(LogLevel::warning, "[发货记录] 没能记下放弃的付款提醒: ", [&] {
        const std::string conversation(user_id);
        std::optional<CutOff> cut;
        if (const auto arrival = take_arrival(conversation)) cut = record_->give_up(conversation, *arrival);
        if (!cut) {
            cut = CutOff{CutOff::Kind::waiting, PaidEntry{}, clock::wall()};
            cut->entry.conversation = conversation;
        }
        report_cut_off(*cut, why);
    });
}

void Shipper::on_order_dropped(std::string_view reminder, std::string_view user_id, std::string_view /*cid*/,
                               std::string_view raw_text, const std::string& why) {
    if (!is_paid_reminder(reminder) || user_id.empty()) return;
    bg::run_guarded(LogLevel::warning, "[发货记录] 没能记下放弃的付款提醒: ", [&] {
        const std::string conversation(user_id);
        // A repeat of a payment this shipper took up is what it would have
        // been: a companion or a re-push says nothing, a further payment is
        // told (and kept on record) - while the process exits too, or the
        // next start would report a companion as a payment never handled.
        const double now = clock::wall();
        if (const auto age = handled_.age_at(now, user_id, "paid", EventStamps::kWindow)) {
            settle_repeat(conversation, raw_text, reminder, take_arrival(conversation), now, *age);
            return;
        }
        // The process is ending: a notice now may never reach the seller.
        // The reminder stays on record, and the next start reports it.
        if (bg::exit_requested()) {
            take_arrival(conversation);
            log_warning("[发货记录] 程序退出，买家 {} 的付款提醒没有处理，已留在发货记录里，下次启动时提醒核对",
                        user_id);
            return;
        }
        give_up_queued(user_id, why);
    });
}

void Shipper::report_cut_off(const CutOff& cut, const std::string& why) {
    const PaidEntry& e = cut.entry;
    if (cut.kind == CutOff::Kind::unconfirmed) {
        bool confirm_on = false;
        double window = SHIP_MATCH_WINDOW_MINUTES * 60.0;
        bg::run_quietly([&] {
            const Json ship = store()->section("ship");
            confirm_on = platform_confirm(ship);
            window = platform_confirm_window_minutes(ship) * 60.0;
        });
        // Past the payment-time window no order would be taken for it.
        if (confirm_on && (window <= 0 || std::fabs(clock::wall() - e.ts) <= window)) {
            if (!e.buyer_id.empty()) {
                std::lock_guard g(fields_);
                resumed_buyers_[e.conversation] = e.buyer_id;
            }
            log_info("[平台发货] 继续确认上次中断的平台发货：买家 {}（商品 {}）", e.conversation,
                     e.item_id.empty() ? "-" : e.item_id);
            platform()->schedule_platform_ship_retry(e.conversation, e.item_id, "", e.ts);
            return;
        }
    }
    const std::string text = cut_off_text(cut, why);
    log_warning("[发货记录] {}", text);
    const std::string who = label();
    notify("ship_fail", [&](host::Notifier& n) { n.ship_fail(who, text); });
    if (cut.kind == CutOff::Kind::unconfirmed) {
        try {
            record_->confirm_ended(e.conversation, e.ts, ConfirmState::ended);
        } catch (const std::exception& ex) {
            log_warning("[发货记录] 会话 {} 的平台发货结果没能记下: {}", e.conversation, ex.what());
        }
    }
}

}  // namespace sh::ship
