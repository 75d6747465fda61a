// A paid order from the sending of its content to the success notice: the
// messages with their pauses, the _last_ship stamp, then the completion
// (platform confirmation, bookkeeping at the paid amount, sold-out handling).
#include <cmath>
#include <optional>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "shipper/paid_order.h"
#include "shipper/ship_config.h"
#include "shipper/ship_constants.h"
#include "shipper/shipper.h"

namespace sh::ship {

namespace {

// The pause before the closing message, after the last segment.
constexpr double kMarkDelay = 1.5;

// A step after the content reached the buyer: its failure is a warning, and
// the order is never reported as unsent because of it.
template <typename Fn>
bool after_delivery(const std::string& user_id, const char* step, Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        log_warning("发货内容已送达买家 {}，但「{}」出错（后续步骤照常进行）: {}", user_id, step, host::shown_error(e));
        return false;
    }
}

}  // namespace

bool PaidOrder::send_content() {
    try {
        const Json segments = mat_.is_object() ? mat_.value("segments", Json::array()) : Json::array();
        bool first = true;
        for (const Json& segment : segments) {
            if (!first) paid_pause(kSegDelay);
            first = false;
            const std::string content = lenient::member_text_if_not_null(segment, "content");
            if (lenient::member_text_if_not_null(segment, "type") == "image")
                s_.ship_image(cid_, user_id_, content, item_text());
            else s_.send()(cid_, user_id_, content);
        }
    } catch (const std::exception& e) {
        log_error("自动发货发送失败: {}", host::shown_error(e));
        advance(PaidState::drawn, "", true);  // part of it may have reached the buyer; the notice says so
        const std::string text =
            "向买家 " + user_id_ + " 发送发货内容失败：" + std::string(utf8_prefix(host::shown_error(e), 80));
        ship_fail(text);
        return false;
    }
    // Every content segment is out: whatever the closing text does, the
    // buyer has the goods, so the order is stamped, recorded and confirmed.
    s_.stamp_last_ship(user_id_, clock::wall());
    advance(PaidState::sent);
    after_delivery(user_id_, "发送发货完成提示", [&] {
        const std::string mark = mark_shipped_text(s_.store()->section("ship"));
        if (mark.empty()) return;
        paid_pause(kMarkDelay);
        s_.send()(cid_, user_id_, mark);
    });
    return true;
}

void PaidOrder::complete() {
    const std::string item = item_text();

    // 1. Platform confirmation, and the amount the buyer actually paid.
    std::optional<PlatformShip> platform_ok;
    double paid_amount = 0.0;
    bool confirm_on = false;
    // Unreadable, the switch is taken as off: a confirmation cannot be undone.
    const bool switch_read = after_delivery(user_id_, "读取平台发货开关",
                                            [&] { confirm_on = platform_confirm(s_.store()->section("ship")); });
    if (confirm_on) {
        try {
            const ConfirmOutcome out = s_.platform()->confirm_platform_shipping(user_id_, item, cid_, paid_ts_);
            platform_ok = out.result;
            paid_amount = out.paid_amount;
        } catch (const std::exception& e) {
            log_error("[平台发货] 异常（已跳过，不影响发货内容与记账）: {}", host::shown_error(e));
            paid_amount = s_.confirm_book().last_paid_amount();
        }
    } else if (switch_read) {
        log_info("[平台发货] 配置里已关闭，本次只发送了发货内容（订单仍是待发货）");
        // Switched off is no confirmation cut off: nothing resumes it later.
        try {
            s_.delivery_record().confirm_ended(user_id_, paid_ts_, ConfirmState::off);
        } catch (const std::exception& e) {
            log_warning("[发货记录] 会话 {} 的平台发货开关没能记下: {}", user_id_, e.what());
        }
    } else {
        // The goods are out and nothing will confirm the order: the seller
        // must hear of it, or it stays "待发货" on the marketplace unseen.
        ship_fail("买家 " + user_id_ +
                  " 的发货内容已发出，但读不出平台发货开关，没有在闲鱼确认发货。请到闲鱼「我卖出的 → "
                  "待发货」手动点一次「去发货」。");
        try {
            s_.delivery_record().confirm_ended(user_id_, paid_ts_, ConfirmState::ended);
        } catch (const std::exception& e) {
            log_warning("[发货记录] 会话 {} 的平台发货结果没能记下: {}", user_id_, e.what());
        }
    }

    // 2. The sale is booked at what the buyer paid, when that is known.
    Json price = price_;
    if (paid_amount > 0) {
        double rule_price = 0.0;
        after_delivery(user_id_, "读取规则售价", [&] { rule_price = price_.is_null() ? 0.0 : host_float(price_); });
        if (std::fabs(paid_amount - rule_price) > 0.005)
            log_info("记账售价采用闲鱼订单实付金额 {}（发货规则里填的是 {}，以订单为准）", py_float_repr(paid_amount),
                     py_float_repr(rule_price));
        price = paid_amount;
    }

    // 3. Bookkeeping.
    if (s_.state()) {
        after_delivery(user_id_, "发货计数", [&] { raise_counter("ships_sent"); });
        after_delivery(user_id_, "订单记录", [&] { record(item_id_, rule_desc_, price, cost_, units_, false); });
    }

    // 4. Stock tail and sold-out.
    std::string tail;
    if (mat_.is_object() && mat_.contains("left") && mat_.at("left").is_number_integer()) {
        const long long left = mat_.at("left").get<long long>();
        tail = "，卡密剩余 " + std::to_string(left) + " 条";
        if (left <= 0) {
            const std::string text = "⚠️ **卡密库存已售空**\n商品 `" + item + "`（" + s_.label() +
                                     "）卡密已用完，请到「自动发货 → 卡密库存」补货，否则后续订单无法自动发货。";
            s_.notify("send_now", [&](host::Notifier& n) { n.send_now(text, "warn"); });
            take_down_sold_out();
        }
    }

    // 5-7. The completion line and the success notice.
    std::string plat;
    if (platform_ok == PlatformShip::confirmed) plat = "，平台已发货";
    else if (platform_ok == PlatformShip::failed) plat = "，⚠️ 平台发货未完成（见失败通知）";
    else if (platform_ok == PlatformShip::deferred) plat = "，平台发货：订单同步中（后台自动重试）";
    log_success("自动发货完成: {} [{}] -> 用户 {}{}{}", rule_desc_,
                lenient::member_text_if_not_null(plan_, "deliver_type"), user_id_, tail, plat);
    const std::string who = s_.label();
    const std::string item_shown = item_or_dash();
    s_.notify("ship_ok", [&](host::Notifier& n) { n.ship_ok(who, user_id_, item_shown); });
}

void PaidOrder::take_down_sold_out() {
    const std::string item = item_text();
    try {
        const auto lister = s_.lister_safe();
        if (!lister) return;
        const Json result = lister->submit_offshelf_from_list(Json::array({item}), "");
        if (!lenient::truthy_member(result, "ok")) {
            log_warning("[卡密售空] 自动下架未提交：{}", lenient::host_text(result));
            return;
        }
        // A dry-run task only logs what it would do: the item stays on sale.
        if (lenient::truthy_member(result, "dry_run")) {
            log_warning("[卡密售空] 商品 {} 的自动下架只是演练（商品上架处于演练模式），商品仍在售", item);
            const std::string text =
                "商品 `" + item + "` 卡密已发完，但商品上架处于演练模式，没有真正下架，请手动下架。";
            s_.notify("send_now", [&](host::Notifier& n) { n.send_now(text, "warn"); });
            return;
        }
        log_info("[卡密售空] 商品 {} 已提交自动下架（卡密发完，避免超卖）", item);
        const std::string text = "商品 `" + item + "` 卡密已发完，已自动下架。补货后请到「商品上架」重新上架。";
        s_.notify("send_now", [&](host::Notifier& n) { n.send_now(text, "warn"); });
    } catch (const std::exception& e) {
        log_error("[卡密售空] 自动下架异常：{}", host::shown_error(e));
    }
}

}  // namespace sh::ship
