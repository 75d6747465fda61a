// The shipper object: its attachments, memory, account lookups and the
// delivery helpers (image segments, the hold for unconfirmed deliveries).
#include "shipper/shipper.h"

#include "base/background.h"
#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "host/base_dir.h"
#include "host/config_store.h"
#include "shipper/platform_ship.h"
#include "shipper/ship_config.h"

#include <algorithm>
#include <stdexcept>

namespace sh::ship {

namespace {

// The id the account manager gave, else the one the host's state keeps.
std::string account_of(const std::string& given, const std::shared_ptr<host::RuntimeState>& state) {
    std::string id = given;
    if (!id.empty() || !state) return id;
    // A state that fails to answer leaves the id empty, which callers take as unknown.
    bg::run_quietly([&] {
        const Json value = state->attribute("_account_id");
        if (lenient::is_present(value)) id = lenient::host_text(value);
    });
    return id;
}

// Long enough for the payment-time window of the order resolution, at least
// the hour of the redelivery refusal, and never beyond a day.
double record_keep(const std::shared_ptr<host::ConfigStore>& store) {
    // Set before the guarded read, so a failing store or an unreadable section still leaves a
    // usable window.
    double window = SHIP_MATCH_WINDOW_MINUTES * 60.0;
    bg::run_quietly([&] {
        if (store) window = platform_confirm_window_minutes(store->section("ship")) * 60.0;
    });
    // A window of 0 is raised to kRedeliveryWindow, and one of 2000 minutes (120000 seconds) is
    // cut to 86400. The lower bound must stay at or below the upper one, or std::clamp is
    // undefined.
    return std::clamp(window, kRedeliveryWindow, 86400.0);
}

}  // namespace

Shipper::Shipper(ShipperServices services) : services_(std::move(services)) {
    // The callbacks hold the state, the store and the given id by value instead of `this`: the
    // record is shared with the links made in platform() and may outlive the shipper.
    record_ = std::make_shared<DeliveryRecord>(
        [state = services_.state, given = services_.account_id] {
            return DeliveryRecord::file_for(host::base_dir_or_cwd(), account_of(given, state));
        },
        [store = services_.store] { return record_keep(store); });
}

std::shared_ptr<host::SafetyFilter> Shipper::safety() const {
    std::lock_guard g(fields_);
    // Returns a copy of the pointer, so the filter stays alive for the caller even if set_safety
    // replaces it meanwhile.
    return safety_;
}

void Shipper::set_safety(std::shared_ptr<host::SafetyFilter> filter) {
    std::lock_guard g(fields_);
    safety_ = std::move(filter);
}

std::optional<SendImage> Shipper::send_image_fn() const {
    std::lock_guard g(fields_);
    return send_image_;
}

void Shipper::set_send_image_fn(SendImage sender) {
    std::lock_guard g(fields_);
    send_image_ = std::move(sender);
}

void Shipper::attach_user_item_provider(UserItemProvider provider) {
    {
        // The inner scope releases the lock before the log call, as fields_ must not be held
        // across a call out.
        std::lock_guard g(fields_);
        user_item_provider_ = std::move(provider);
    }
    log_info("商品识别：已接入买家商品上下文来源");
}

void Shipper::attach_buyer_provider(BuyerProvider provider) {
    {
        std::lock_guard g(fields_);
        buyer_provider_ = std::move(provider);
    }
    log_info("平台发货：已接入买家 ID 反查来源");
}

UserItemProvider Shipper::user_item_provider() const {
    std::lock_guard g(fields_);
    return user_item_provider_;
}

BuyerProvider Shipper::buyer_provider() const {
    std::lock_guard g(fields_);
    return buyer_provider_;
}

std::map<std::string, double> Shipper::last_ship() const {
    std::lock_guard g(fields_);
    return last_ship_;
}

void Shipper::set_last_ship(std::map<std::string, double> stamps) {
    std::lock_guard g(fields_);
    last_ship_ = std::move(stamps);
}

std::optional<double> Shipper::last_ship_of(const std::string& user_id) const {
    std::lock_guard g(fields_);
    auto it = last_ship_.find(user_id);
    if (it == last_ship_.end()) return std::nullopt;
    // The value is copied while the lock is held; an iterator or reference handed out could be
    // invalidated by set_last_ship on another thread.
    return it->second;
}

void Shipper::stamp_last_ship(const std::string& user_id, double when) {
    std::lock_guard g(fields_);
    last_ship_[user_id] = when;
}

std::string Shipper::last_ident_note() const {
    std::lock_guard g(fields_);
    return last_ident_note_;
}

void Shipper::set_last_ident_note(std::string note) {
    std::lock_guard g(fields_);
    last_ident_note_ = std::move(note);
}

std::string Shipper::label() const {
    // The fallback is in place before the state is asked, so a missing state, a falsy nickname and
    // a failed read all end in the same text.
    std::string label = "默认账号";
    if (!services_.state) return label;
    // Any failure of the state gives the fallback; a cancelled thread still unwinds.
    bg::run_quietly([&] {
        const Json nick = services_.state->attribute("user_nick");
        if (lenient::is_present(nick)) label = lenient::host_text(nick);
    });
    return label;
}

std::string Shipper::account_id() const { return account_of(services_.account_id, services_.state); }

// The ship:: qualifier is needed here and in apis_safe: the member's name hides the free function.
std::shared_ptr<ListerPort> Shipper::lister_safe() const { return ship::lister_safe(services_.neighbours); }

std::shared_ptr<market::MarketApis> Shipper::apis_safe(std::string_view account_id) const {
    return ship::apis_safe(services_.neighbours, account_id);
}

std::shared_ptr<market::MarketApis> Shipper::apis_now() const {
    // The account id is looked up inside the try as well, so any standard exception on the way to
    // the gateway client becomes a warning and null.
    try {
        return apis_safe(account_id());
    } catch (const std::exception& e) {
        log_warning("[平台发货] 取账号接口失败: {}", host::shown_error(e));
        return nullptr;
    }
}

std::string Shipper::buyer_id(std::string_view user_id, std::string_view cid) const {
    // Works on a copy of the provider, so the host's callable runs without fields_ held.
    if (const BuyerProvider provider = buyer_provider()) {
        for (std::string_view key : {cid, user_id}) {
            if (key.empty()) continue;
            // The try stands inside the loop: when the cid lookup throws or gives only blanks,
            // user_id is still tried, and after it the resumed buyers.
            try {
                const std::string answer(py_strip(provider(key)));
                if (!answer.empty()) return answer;
            } catch (const std::exception& e) {
                log_warning("[平台发货] 买家 ID 反查异常({}): {}", key, host::shown_error(e));
            }
        }
    }
    // Taken only now that the provider calls are over. The resumed buyers are the last resort, so
    // a live answer wins over a recorded one.
    std::lock_guard g(fields_);
    const auto it = resumed_buyers_.find(std::string(user_id));
    return it == resumed_buyers_.end() ? std::string() : it->second;
}

std::shared_ptr<PlatformConfirm> Shipper::platform() const {
    // Concurrent first callers wait here and then share one object. If the making throws, the flag
    // stays unset and the next call tries again.
    std::call_once(platform_once_, [this] {
        // A strong pointer in the links would form a cycle, since the shipper owns platform_.
        // Without a shared_ptr owner this pointer is empty and the links below give only their
        // fallbacks.
        const std::weak_ptr<const Shipper> self = weak_from_this();
        ShipperLinks links;
        links.store = services_.store;
        links.apis_now = [self]() -> std::shared_ptr<market::MarketApis> {
            const auto s = self.lock();
            return s ? s->apis_now() : nullptr;
        };
        links.buyer_id = [self](const std::string& user_id, const std::string& cid) {
            const auto s = self.lock();
            return s ? s->buyer_id(user_id, cid) : std::string();
        };
        links.label = [self] {
            const auto s = self.lock();
            return s ? s->label() : std::string("默认账号");
        };
        // Hands out a strong pointer, with which the holder can keep the shipper alive for a
        // stretch of work; null means it is already gone.
        links.keep_alive = [self]() -> std::shared_ptr<const void> { return self.lock(); };
        // The record is captured strongly, unlike the shipper: it holds no pointer back from here,
        // and payments can still be read and results written after the shipper is gone.
        links.payments = [record = record_] { return record->entries(); };
        links.matched = [record = record_](const std::string& user_id, const std::string& order_id) {
            // A failed write to the record is logged and goes no further, so it cannot break off
            // the confirmation that reports the match.
            try {
                record->matched(user_id, order_id);
            } catch (const std::exception& e) {
                log_warning("[发货记录] 订单 {} 没能记入会话 {} 的付款: {}", order_id, user_id, e.what());
            }
        };
        links.ended = [record = record_](const std::string& user_id, double paid_ts) {
            try {
                record->confirm_ended(user_id, paid_ts, ConfirmState::ended);
            } catch (const std::exception& e) {
                log_warning("[发货记录] 会话 {} 的平台发货结果没能记下: {}", user_id, e.what());
            }
        };
        platform_ = PlatformConfirm::create(std::move(links), confirm_book_);
    });
    return platform_;
}

void Shipper::ship_image(std::string_view cid, std::string_view user_id, std::string_view image,
                         std::string_view /*item_id*/) {
    const auto sender = send_image_fn();
    // Both "never assigned" and "assigned an empty function" end here; calling an empty
    // std::function would throw std::bad_function_call instead of this message.
    if (!sender || !*sender) throw std::runtime_error("当前版本不支持图片发货（缺少图片发送通道）");
    if (!(*sender)(cid, user_id, image)) throw std::runtime_error("图片发货失败: " + std::string(image));
    log_info("图片发货已发出: {}", image);
}

bool Shipper::should_hold(std::string_view user_id) {
    // One copy of the section serves both settings, so an edit in between cannot mix old and new
    // values.
    const Json ship = services_.store->section("ship");
    if (!hold_if_unconfirmed(ship)) return false;
    if (auto filter = safety(); filter && filter->is_whitelisted(user_id)) return false;
    // A conversation without a stamp has no earlier delivery to wait for. The hours are read only
    // after this, so an unreadable number does not matter to a first order.
    const auto last = last_ship_of(std::string(user_id));
    if (!last) return false;
    const double hours = unconfirmed_hold_hours(ship);
    // With 48 hours the limit is 172800 seconds: a delivery 172799 seconds ago holds the order,
    // one exactly 172800 seconds ago does not. Zero hours cannot arrive here, and a negative
    // number does not hold a delivery stamped in the past.
    return clock::wall() - *last < hours * 3600.0;
}

void Shipper::notify(const char* what, const std::function<void(host::Notifier&)>& call) const {
    host::notify_guarded(what, call);
}

}  // namespace sh::ship
