// A paid order from the configuration read to the last guard: identification,
// the plan, the exits before anything is sent, and the content.
#include "shipper/paid_order.h"

#include <fmt/format.h>

#include "base/background.h"
#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "cardpool/buyer_draw.h"
#include "cardpool/card_file.h"
#include "host/config_store.h"
#include "ship_book/ledger.h"
#include "shipper/identify.h"
#include "shipper/materialize.h"
#include "shipper/order_events.h"
#include "shipper/ship_config.h"
#include "shipper/ship_plan.h"
#include "shipper/shipper.h"

namespace sh::ship {

namespace {

// A waited time as the texts show it: one decimal place (2.0, 3.0).
std::string seconds_text(double seconds) { return fmt::format("{:.1f}", seconds); }

// Whether waiting for the item context makes sense: some enabled rule names an item.
bool has_enabled_item_rule(const Json& ship) {
    for (const Json& rule : ship_rules(ship)) {
        if (!rule.is_object()) continue;
        if (rule.contains("enabled") && !lenient::is_present(rule.at("enabled"))) continue;
        if (!lenient::member_text_if_truthy(rule, "item_id").empty()) return true;
    }
    return false;
}

// The keys drawn, masked, for the record.
std::string masked_keys(const Json& mat) {
    std::string out;
    if (!mat.is_object() || !mat.contains("keys") || !mat.at("keys").is_array()) return out;
    for (const Json& key : mat.at("keys")) out += (out.empty() ? "" : ", ") + cardpool::mask_key(key);
    return out;
}

}  // namespace

bool paid_pause(double seconds) { return bg::exit_event().wait_for(seconds); }

PaidOrder::PaidOrder(Shipper& shipper, std::string_view user_id, std::string_view cid, std::string_view raw_text,
                     const std::optional<Arrival>& arrival)
    : s_(shipper), user_id_(user_id), cid_(cid), raw_text_(raw_text), paid_ts_(clock::wall()), arrival_(arrival) {}

const std::string& PaidOrder::buyer() {
    if (!buyer_) buyer_ = s_.buyer_id(user_id_, cid_);
    return *buyer_;
}

void PaidOrder::remember(PaidState state, bool left_to_seller) {
    try {
        PaidEntry entry{user_id_, item_text(), buyer(), paid_ts_, state, "", "", {}};
        if (left_to_seller) entry.manual_since = paid_ts_;
        s_.delivery_record().put(entry, arrival_);
        arrival_.reset();
    } catch (const std::exception& e) {
        log_warning("[发货记录] 会话 {} 的付款没能记下: {}", user_id_, e.what());
    }
}

void PaidOrder::advance(PaidState state, const std::string& keys, bool noticed) {
    try {
        s_.delivery_record().advance(user_id_, paid_ts_, state, keys, noticed);
    } catch (const std::exception& e) {
        log_warning("[发货记录] 会话 {} 的发货进度没能记下: {}", user_id_, e.what());
    }
}

void PaidOrder::run() {
    try {
        features_ = s_.store()->section("features");
        identify();
        plan_ = build_plan(s_.store()->section("ship"), resolved_id_ ? Json(*resolved_id_) : Json());
        rule_desc_ = lenient::member_text_if_not_null(plan_, "rule");
        item_id_ = plan_.value("item_id", Json());
        units_ = plan_.value("units", Json(1));
        price_ = plan_.value("price", Json(0.0));
        cost_ = plan_.value("cost", Json(0.0));
        if (!no_rule_exit() || !guards()) {
            remember(PaidState::held);
            return;
        }
        // A refused claim leaves the other payment's entry as it stands.
        if (!claim()) return;
        // Past the claim the paid reply may be out: a stop that asks the
        // seller to deliver by hand leaves the payment to the seller.
        if (!later_guards()) {
            remember(PaidState::held, feature_ship_to_chat(features_));
            return;
        }
        if (!materialize_content()) return;
    } catch (const std::exception& e) {
        remember(PaidState::held, claimed_);
        // The buyer has paid: whatever stopped the handling, the seller hears of it.
        const std::string text = "买家 " + user_id_ + " 已付款，但自动发货处理出错：" +
                                 std::string(utf8_prefix(host::shown_error(e), 80)) + "，请人工补发";
        ship_fail(text);
        throw;
    }
    if (!send_content()) return;
    complete();
}

void PaidOrder::identify() {
    resolved_id_ = find_item_id(raw_text_);
    how_ = "消息原文";
    guessing_ = false;

    if (!resolved_id_) {
        resolved_id_ = s_.recover_item_id(user_id_, raw_text_, cid_);
        how_ = "反查";
        if (resolved_id_) log_info("商品 ID 由反查补齐: {}", *resolved_id_);
    }

    if (!resolved_id_) {
        // The item card that follows the reminder in the conversation fills
        // the buyer's item context a moment later, on the connection thread.
        const Json ship = s_.store()->section("ship");
        const double wait_s = identify_retry_seconds(ship);
        const double iv = identify_retry_interval(ship);
        if (wait_s > 0 && has_enabled_item_rule(ship)) {
            double waited = 0.0;
            while (waited < wait_s) {
                const bool exiting = paid_pause(iv);
                waited += iv;
                resolved_id_ = s_.item_from_context(user_id_, cid_);
                if (resolved_id_) {
                    how_ = "等待 " + seconds_text(waited) + " 秒后由买家商品上下文补齐";
                    log_info("商品 ID 在等待 {} 秒后补齐: {}", seconds_text(waited), *resolved_id_);
                    break;
                }
                if (exiting) break;
            }
            if (!resolved_id_)
                log_warning("[商品识别] 等待 {} 秒仍未能确定商品，继续尝试其他来源", seconds_text(waited));
        }
    }

    // The guess comes after the wait, so that it never cuts short a certain answer.
    if (!resolved_id_ && allow_guess_single_onsale(s_.store()->section("ship"))) {
        if (auto guessed = s_.guess_item_id()) {
            resolved_id_ = std::move(guessed);
            how_ = "推测（本地清单仅 1 件在售）";
            guessing_ = true;
        }
    }

    if (resolved_id_) {
        std::string line = "[商品识别] 商品 " + *resolved_id_ + "（来源：" + how_ + "）";
        if (guessing_) line += "\u3000⚠️ 这是**推测**，不是确定来源，请核对";
        log_info("{}", line);
    }
}

bool PaidOrder::no_rule_exit() {
    const bool matched = !trimmed_text(plan_.value("content", Json())).empty() ||
                         !lenient::member_text_if_not_null(plan_, "error").empty() ||
                         lenient::member_text_if_not_null(plan_, "deliver_type") == "card";
    if (matched) return true;

    const std::string diag = s_.identify_diag(user_id_, cid_);
    const std::string item = item_text();
    if (!item.empty()) {
        std::string mode;
        try {
            mode = ship_book::mode_of(s_.store()->section("ship"), item_id_);
        } catch (const std::exception&) {
            mode.clear();  // an unreadable ledger means no declaration
        }
        if (mode == ship_book::kModeManual) {
            log_info(
                "[手动发货] 买家 {} 已付款，商品 {} 你选择的是「我自己发货」→ 程序不自动发货，请手动发给他。（这不是故障；想改成自动发货，到「自动发货」页把该商品改回自动发货并配好规则即可）",
                user_id_, item);
            record(item_id_, "商品[" + item + "] 手动发货（你设置的）", 0.0, 0.0, 1, true);
            const std::string who = s_.label();
            s_.notify("ship_manual", [&](host::Notifier& n) { n.ship_manual(who, user_id_, item); });
            return false;
        }
    }

    std::string why;
    if (!item.empty() && guessing_)
        why =
            "**推测**的商品是 " + item +
            "（本地清单里只有这一件在售），但它没有启用的发货规则可用。⚠️ 这个商品号是猜的 —— 如果这一单实际买的不是它，说明推测错了";
    else if (!item.empty())
        why =
            "识别到的商品是 " + item +
            "，但没有任何**启用**的发货规则匹配它（请检查该商品的规则是否开启；若这件商品你想自己发货，可在「自动发货」页点「我自己发货」关掉这个提醒）";
    else why = "订单消息里没有商品 ID，几个反查来源也都没能确定";
    log_warning("[商品识别失败] 买家 {} 已付款：{}，自动发货中止。{}", user_id_, why, diag);
    record(item.empty() ? Json("") : item_id_, rule_desc_, 0.0, 0.0, 1, true);
    const std::string text =
        "买家 " + user_id_ + " 已付款，但" + why + "，无法确定该发什么，自动发货已中止，请人工补发。" + diag;
    ship_fail(text);
    return false;
}

bool PaidOrder::guards() {
    const std::string item = item_text();

    if (auto [online, st] = s_.check_item_online(item); !online) {
        log_warning("[在售校验] 商品 {} 状态为 {}，疑似已下架，已拦截自动发货", item, st);
        record_with_rule_values(true);
        const std::string text =
            "买家 " + user_id_ + " 付款的商品 " + item + " 已下架/被驳回（" + st + "），已拦截自动发货，请人工确认";
        ship_fail(text);
        return false;
    }

    // The black list may hold the conversation number or the buyer's user
    // id: either one listed stops the order.
    if (auto filter = s_.safety()) {
        bool listed = filter->is_blacklisted(user_id_);
        if (!listed) {
            const std::string buyer = s_.buyer_id(user_id_, cid_);
            listed = !buyer.empty() && filter->is_blacklisted(buyer);
        }
        if (listed) {
            log_warning("[黑名单] 用户 {} 命中黑名单，拦截发货", user_id_);
            record_with_rule_values(true);
            return false;
        }
    }

    if (feature_auto_ship(features_) && s_.should_hold(user_id_)) {
        log_warning("[风险拦截] 用户 {} 近期刚自动发货过，疑似有未确认收货，暂缓本次自动发货，请到后台人工确认",
                    user_id_);
        if (s_.state()) {
            raise_counter("held_ships");
            record_with_rule_values(true);
        }
        const double hours = unconfirmed_hold_hours(s_.store()->section("ship"));
        const std::string text =
            "该买家 " + py_float_repr(hours) + " 小时内已有自动发货且疑似未确认收货，为避免退款纠纷已暂缓，请人工确认";
        const std::string who = s_.label();
        const std::string item_shown = item_or_dash();
        s_.notify("ship_hold", [&](host::Notifier& n) { n.ship_hold(who, user_id_, item_shown, text); });
        return false;
    }
    return true;
}

bool PaidOrder::claim() {
    // The record outlives this shipper: a reminder pushed again to a rebuilt
    // shipper or a restarted host finds the first delivery there, and a
    // second shipper of the account finds this one's claim.
    std::optional<PaidEntry> earlier;
    try {
        earlier = s_.delivery_record().claim_delivery(
            PaidEntry{user_id_, item_text(), buyer(), paid_ts_, PaidState::claimed, "", "", {}}, arrival_);
    } catch (const RecordUnavailable& e) {
        return refuse_delivery(unavailable_text(e));
    }
    if (earlier) {
        refuse_delivery(redelivery_text(*earlier));
        // Only now: killed before the notice, the reminder is still on record.
        if (arrival_) {
            try {
                s_.delivery_record().settle(user_id_, *arrival_);
            } catch (const std::exception& e) {
                log_warning("[发货记录] 会话 {} 的付款提醒没能从记录上销掉: {}", user_id_, e.what());
            }
            arrival_.reset();
        }
        return false;
    }
    arrival_.reset();
    claimed_ = true;
    return true;
}

bool PaidOrder::later_guards() {
    if (feature_paid_reply(features_)) {
        const std::string paid_text = paid_reply_text(s_.store()->section("ship"));
        if (!paid_text.empty() && !cid_.empty()) {
            try {
                s_.send()(cid_, user_id_, paid_text);
            } catch (const std::exception& e) {
                log_warning("发送付款确认失败: {}", host::shown_error(e));
            }
        }
    }

    if (!feature_ship_to_chat(features_)) {
        log_info("已配置关闭发货内容发送，跳过");
        record_with_rule_values(false);
        return false;
    }

    if (const std::string error = lenient::member_text_if_not_null(plan_, "error"); !error.empty()) {
        log_warning("{} 规则不完整：{}", rule_desc_, error);
        const std::string text =
            "「" + rule_desc_ + "」" + error + "，买家 " + user_id_ + " 已付款但未发出，请尽快补发";
        ship_fail(text);
        return false;
    }

    if (cid_.empty()) {
        log_warning("缺少会话 ID，无法向用户 {} 发送发货内容。该用户近期需有过聊天会话才可自动发送", user_id_);
        const std::string text =
            "缺少会话ID，无法向买家 " + user_id_ + " 发送发货内容（商品 " + item_or_dash() + "），请人工补发";
        ship_fail(text);
        return false;
    }
    return true;
}

bool PaidOrder::materialize_content() {
    const std::string order_id = find_order_id(raw_text_).value_or("");
    // Before anything leaves the stock, so that a kill from here on is
    // known as a delivery cut off.
    try {
        s_.delivery_record().advance(user_id_, paid_ts_, PaidState::drawing);
    } catch (const RecordUnavailable& e) {
        remember(PaidState::held);
        return refuse_delivery(unavailable_text(e));
    }
    // Card keys leave the stock here, recorded as used by this buyer.
    mat_ = materialize(plan_, user_id_, order_id);
    if (mat_.is_object() && mat_.contains("ok") && lenient::is_present(mat_.at("ok"))) {
        advance(PaidState::drawn, masked_keys(mat_));
        return true;
    }
    remember(PaidState::held, true);

    std::string err = "发货内容准备失败";
    if (mat_.is_object() && mat_.contains("error")) err = lenient::member_text_if_not_null(mat_, "error");
    log_warning("{} 发货中止：{}", rule_desc_, err);
    if (s_.state()) {
        raise_counter("held_ships");
        record_with_rule_values(true);
    }
    std::string tail;
    if (mat_.is_object() && mat_.contains("left") && mat_.at("left").is_number_integer())
        tail = "（当前剩余 " + std::to_string(mat_.at("left").get<long long>()) + " 条）";
    // The stock's own refusal of a second key: the first may well have reached the buyer.
    const std::string ask = err == cardpool::kBuyerRedrawRefusal ? "，请先查看与买家的聊天记录，确认没收到再人工补发"
                                                                 : "，请尽快补货后人工补发";
    const std::string text = "「" + rule_desc_ + "」" + err + tail + "，买家 " + user_id_ + " 已付款但未发出" + ask;
    ship_fail(text);
    return false;
}

std::string PaidOrder::unavailable_text(const RecordUnavailable& e) {
    return "发货记录暂时不可用（" + std::string(e.what()) +
           "），无法确认这个会话一小时内是否已发过货，为避免重复发货已暂停";
}

std::string PaidOrder::redelivery_text(const PaidEntry& earlier) const {
    if (earlier.state == PaidState::unreadable)
        return "发货记录里这个会话的记录已损坏，无法确认一小时内是否已向他发过货，为避免重复发货已暂停 —— 请先查看聊天记录再决定是否人工补发";
    // The seller was told to see to a payment of this conversation by hand
    // and may be doing so: a reminder pushed again sends nothing more.
    if (earlier.manual_since > 0 && !(earlier.blocks() && paid_ts_ - earlier.ts < kRedeliveryWindow))
        return "这个会话一小时内有一笔付款没能自动发出，已提醒你人工处理，这次推送没有自动发货，以免和你的人工补发重复 —— 请先查看聊天记录再决定是否补发";
    // Another shipper of the account is at it now: nothing was cut off.
    if (earlier.under_way()) {
        const std::string who = earlier.writer == proc::this_process()
                                    ? std::string("本程序里另一个发货流程")
                                    : "另一个发货进程（进程号 " + std::to_string(earlier.writer.pid) + "）";
        return "这个会话的付款正由" + who + "处理，本次没有再发货，以免重复发货；如果同一账号开着两个程序，请关掉一个";
    }
    if (earlier.state == PaidState::sent)
        return "一小时内已向这个会话发过货（可能是重启后的重复推送），为避免重复发货已暂停；如确是新的一单，请人工发货";
    if (!earlier.keys.empty())
        return "一小时内已为这个会话取出卡密 " + earlier.keys +
               "，但发出前程序中断，买家可能没有收到 —— 请先查看聊天记录，确认没收到再把这条卡密手动发给他，为避免重复发货已暂停";
    return "一小时内已为这个会话准备过发货内容，但发完前程序中断，买家可能没有收到全部内容 —— 请先查看聊天记录再决定是否人工补发，为避免重复发货已暂停";
}

bool PaidOrder::refuse_delivery(const std::string& why) {
    log_warning("{} 发货中止：{}", rule_desc_, why);
    if (s_.state()) {
        raise_counter("held_ships");
        record_with_rule_values(true);
    }
    ship_fail("「" + rule_desc_ + "」" + why + "。买家 " + user_id_ + " 的这次付款提醒没有再发货");
    return false;
}

void PaidOrder::ship_fail(const std::string& text) {
    const std::string who = s_.label();
    s_.notify("ship_fail", [&](host::Notifier& n) { n.ship_fail(who, text); });
}

void PaidOrder::record(const Json& item, const std::string& desc, const Json& price, const Json& cost,
                       const Json& units, bool held) {
    const auto& state = s_.state();
    if (!state) return;
    host::OrderLogEntry entry;
    entry.ts = clock::wall();
    entry.user_id = user_id_;
    entry.item_id = item.is_null() ? std::string()
                                   : (item.is_string() ? item.get<std::string>() : lenient::host_text(item));
    entry.desc = desc;
    entry.price = price;
    entry.cost = cost;
    entry.units = units;
    entry.held = held;
    state->add_order(entry);
}

void PaidOrder::record_with_rule_values(bool held) { record(item_id_, rule_desc_, price_, cost_, units_, held); }

void PaidOrder::raise_counter(const char* name) {
    const auto& state = s_.state();
    if (!state) return;
    const Json value = host::counter_plus_one(*state, name);
    state->update(Json{{name, value}});
}

std::string PaidOrder::item_text() const {
    if (item_id_.is_null()) return {};
    return item_id_.is_string() ? item_id_.get<std::string>() : lenient::host_text(item_id_);
}

std::string PaidOrder::item_or_dash() const {
    std::string item = item_text();
    return item.empty() ? std::string("-") : item;
}

}  // namespace sh::ship
