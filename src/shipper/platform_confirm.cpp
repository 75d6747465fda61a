/*
 * Confirms delivered orders on the platform, either within the caller's call or later from a
 * detached retry thread. The first call resolves the order and then confirms it, reports a final
 * failure to the seller, or hands over to a retry. Both paths send through ship_order, where a
 * claim in the shared ConfirmBook keeps two threads from confirming the same order at once. The
 * links' ended hook is called after the outcome is settled or the seller notified, so a payment
 * interrupted earlier stays open on its record. A shared counter of running retries lets the exit
 * hook wait for threads that nobody joins.
 */
#include "shipper/platform_confirm.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "host/config_store.h"
#include "host/notifier.h"
#include "shipper/platform_ship.h"

namespace sh::ship {

namespace {

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
// The confirmation picks between giving up and retrying by wording inside the resolution's note,
// so those phrases must stay in step with the resolver's texts.
bool has(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

}  // namespace

// The running retry threads of one component, for the exit hook's wait.
class PlatformConfirm::Retries final : public bg::Stoppable {
public:
    // Must run before the thread starts; otherwise a waiter could see zero while a retry is about
    // to begin.
    void begin() {
        std::lock_guard lk(mutex_);
        ++running_;
    }
    void end() {
        std::lock_guard lk(mutex_);
        --running_;
        cv_.notify_all();
    }
    int running() const {
        std::lock_guard lk(mutex_);
        return running_;
    }
    // The exit hook sets exit_event before it asks, and that ends the waits.
    void request_stop() override {}
    // Returns true at once when nothing is running and false when the time runs out with a retry
    // still active. The predicate is rechecked under the mutex after each wake-up, so a retry that
    // ends while others run does not end the wait.
    bool wait_stopped(double seconds) override {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return running_ == 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int running_ = 0;
};

// The only way to build the component: scheduling calls shared_from_this, which needs an object
// already owned by a shared_ptr. The retry counter is registered rather than the component itself.
std::shared_ptr<PlatformConfirm> PlatformConfirm::create(ShipperLinks links, std::shared_ptr<ConfirmBook> book) {
    std::shared_ptr<PlatformConfirm> self(new PlatformConfirm(std::move(links), std::move(book)));
    self->registration_ = bg::register_stoppable(self->retries_);
    return self;
}

// A null book is replaced by a fresh one, so book() can dereference without a check. Components
// given the same book share their claims.
PlatformConfirm::PlatformConfirm(ShipperLinks links, std::shared_ptr<ConfirmBook> book)
    : resolver_(std::move(links), book ? std::move(book) : std::make_shared<ConfirmBook>()),
      retries_(std::make_shared<Retries>()) {}

PlatformConfirm::~PlatformConfirm() = default;

std::string PlatformConfirm::label() const {
    const auto& links = resolver_.links();
    std::string text = links.label ? links.label() : "";
    return text.empty() ? "默认账号" : text;
}

void PlatformConfirm::ship_fail(const std::string& text) const {
    const std::string who = label();
    host::notify_guarded("ship_fail", [&](host::Notifier& n) { n.ship_fail(who, text); });
}

// A paid_ts of 0 means there is no recorded payment to close, so the hook is skipped.
void PlatformConfirm::ended(const std::string& user_id, double paid_ts) const {
    const auto& links = resolver_.links();
    if (paid_ts != 0 && links.ended) links.ended(user_id, paid_ts);
}

// Every path that returns either calls ended or schedules a retry that takes over that duty. An
// exception from ship_order skips ended, so the payment is not marked as finished.
ConfirmOutcome PlatformConfirm::confirm_platform_shipping(const std::string& user_id, const std::string& item_id,
                                                          const std::string& cid, double paid_ts) {
    book().set_last_paid_amount(0.0);
    Resolution r;
    try {
        r = resolver_.resolve_order_id(user_id, item_id, cid, false);
    } catch (const RecordUnavailable& e) {
        // Without the record an item-only match cannot be checked; a later
        // try may have it again, and the seller hears if none does.
        schedule_platform_ship_retry(user_id, item_id, cid, paid_ts);
        log_warning("[平台发货] 发货记录暂时不可用（{}），没法核对订单，已安排后台延迟重试", e.what());
        return {PlatformShip::deferred, 0.0};
    }
    if (!r.order_id.empty()) {
        const double paid = r.chosen ? r.chosen->amount : 0.0;
        // Set before the gateway call, so the amount is still in the book if ship_order throws.
        book().set_last_paid_amount(paid);
        // True also covers an order that another caller has claimed, so confirmed here does not
        // imply that this call sent the request.
        const bool shipped = ship_order(r.order_id, r.note, user_id);
        ended(user_id, paid_ts);
        return {shipped ? PlatformShip::confirmed : PlatformShip::failed, paid};
    }
    if (starts_with(r.note, RESOLVE_ALREADY_SHIPPED)) {
        // The marker prefix is cut off, leaving only the readable part of the note for the log.
        log_info("[平台发货] 跳过重复推送 —— {}", r.note.substr(std::string_view(RESOLVE_ALREADY_SHIPPED).size()));
        ended(user_id, paid_ts);
        return {PlatformShip::confirmed, 0.0};
    }
    // Several candidates or only old payments will not change by waiting; an
    // order that is not listed yet may be listed soon, so that one waits.
    if (has(r.note, "付款时间都超过") || has(r.note, "无法确定")) {
        log_warning("[平台发货] 未执行 —— {}", r.note);
        // The notice goes out before ended; in the reverse order, a process dying between the two
        // would leave the payment closed with the seller never told.
        ship_fail("买家 " + user_id + " 的发货内容已发出，但**没能在闲鱼上确认发货**：" + r.note +
                  "。请到闲鱼「我卖出的 → 待发货」手动点一次「去发货」，否则买家那侧订单会一直显示待发货。");
        ended(user_id, paid_ts);
        return {PlatformShip::failed, 0.0};
    }
    schedule_platform_ship_retry(user_id, item_id, cid, paid_ts);
    log_info("[平台发货] 订单尚未同步到「我卖出的」，已安排后台延迟重试 —— {}", r.note);
    return {PlatformShip::deferred, 0.0};
}

// Checks for an interface, claims the order, sends the request, then settles the claim. The first
// call and the retry thread both come through here, so the claim has to precede the request.
bool PlatformConfirm::ship_order(const std::string& order_id, const std::string& note, const std::string& user_id) {
    const auto& links = resolver_.links();
    const auto apis = links.apis_now ? links.apis_now() : nullptr;
    // Tested before claiming, so this exit leaves no claim behind to release.
    if (!apis) {
        log_warning("[平台发货] 未执行 —— 没有可用的账号接口");
        ship_fail("订单 " + order_id + " 的平台发货没执行（账号接口不可用），请手动点「去发货」");
        return false;
    }
    // A refused claim means the order is confirmed or in flight elsewhere. It counts as success,
    // because a failure would send the seller a needless notice.
    if (!book().claim(order_id, user_id)) {
        log_info("[平台发货] 跳过重复推送 —— 订单 {} 已由本程序确认或正在确认", order_id);
        return true;
    }
    // From here on, leaving before claim.confirmed, also by an exception from the gateway, lets
    // the guard release the order so that a later try can claim it again.
    ClaimGuard claim(book(), order_id);
    const Json result = apis->confirm_shipping(order_id);
    if (result.is_object()) {
        auto it = result.find("error");
        if (it != result.end() && lenient::is_present(*it)) {
            const std::string error = lenient::host_text(*it);
            log_warning("[平台发货] 失败 订单 {}: {}", order_id, error);
            ship_fail("买家 " + user_id + " 的订单 " + order_id + " 平台发货失败：" + error +
                      "。请到闲鱼手动点「去发货」");
            return false;  // the guard releases the claim
        }
    }
    // The claim is settled before the matched hook runs, so an exception from that hook cannot
    // undo a confirmation the platform already has.
    claim.confirmed(clock::wall());
    if (links.matched) links.matched(user_id, order_id);
    log_success("[平台发货] 订单 {} 已在闲鱼确认发货（{}）", order_id, note);
    return true;
}

void PlatformConfirm::schedule_platform_ship_retry(const std::string& user_id, const std::string& item_id,
                                                   const std::string& cid, double paid_ts) {
    // The thread is detached, so its closure owns what it uses: self keeps this component alive,
    // and owner holds whatever keep_alive returned until the thread's function is gone.
    auto self = shared_from_this();
    const auto& links = resolver_.links();
    std::shared_ptr<const void> owner = links.keep_alive ? links.keep_alive() : nullptr;
    // Counted on the calling thread, so the retry is visible to retries_running as soon as this
    // method returns.
    retries_->begin();
    try {
        std::thread t = bg::start_thread(
            "ship-retry",
            [self, owner, user_id, item_id, cid, paid_ts] {
                // A destructor does the decrement so that the count also drops when retry_body
                // throws; a missed decrement would make the exit hook wait out its full time.
                struct Ended {
                    Retries& r;
                    ~Ended() { r.end(); }
                } ended{*self->retries_};
                self->retry_body(user_id, item_id, cid, paid_ts);
            },
            "[平台发货] 延迟重试线程异常: ");
        t.detach();
    } catch (...) {
        // The thread never started, so its Ended object will not run and the count is taken back
        // here.
        retries_->end();
        throw;
    }
}

// Waits before each try: with 4 tries 30 seconds apart, the first comes about 30 seconds after
// scheduling and the last after about 120, plus the time the queries take. Unlike the first call,
// an ambiguous note does not stop the loop, since a later listing may settle it.
void PlatformConfirm::retry_body(const std::string& user_id, const std::string& item_id, const std::string& cid,
                                 double paid_ts) {
    std::string last_note, record_error;
    Resolution last;
    for (int attempt = 0; attempt < PLATFORM_SHIP_RETRY_MAX; ++attempt) {
        // A true result means the exit event ended the wait. Returning without calling ended is
        // what leaves the payment to be resumed.
        if (bg::exit_event().wait_for(PLATFORM_SHIP_RETRY_INTERVAL)) {
            // The record still has it unconfirmed: the next start takes it up.
            log_warning("[平台发货] 程序退出，买家 {} 的平台发货确认没能完成（商品 {}），下次启动时继续确认", user_id,
                        item_id.empty() ? "-" : item_id);
            return;
        }
        Resolution r;
        try {
            r = resolver_.resolve_order_id(user_id, item_id, cid);
        } catch (const RecordUnavailable& e) {
            log_warning("[平台发货] 延迟重试时发货记录不可用: {}", e.what());
            // Kept for the closing notice. The failed read still uses up one of the tries.
            record_error = e.what();
            continue;
        } catch (const std::exception& e) {
            log_error("[平台发货] 延迟重试查询异常: {}", host::shown_error(e));
            continue;
        }
        // A completed resolution proves the record readable again, so an error from an earlier try
        // must not appear as the final reason.
        record_error.clear();
        last_note = r.note;
        last = r;
        if (!r.order_id.empty()) {
            try {
                // The result is ignored because both values are final: the order is confirmed or
                // claimed, or the seller has been told.
                ship_order(r.order_id, r.note, user_id);
                ended(user_id, paid_ts);
                return;  // a refusal has sent its own notice
            } catch (const std::exception& e) {
                // An exception is not a final answer, so the remaining tries go on; if this was
                // the last one, the closing notice below follows.
                log_error("[平台发货] 延迟重试发货异常: {}", host::shown_error(e));
                continue;
            }
        }
        if (starts_with(r.note, RESOLVE_ALREADY_SHIPPED)) {
            log_info("[平台发货] 延迟重试发现该单已处理，停止");
            ended(user_id, paid_ts);
            return;
        }
    }
    log_warning("[平台发货] 延迟重试 {} 次后仍没匹配到订单 —— {}", PLATFORM_SHIP_RETRY_MAX,
                !record_error.empty() ? "发货记录不可用：" + record_error
                : last_note.empty()   ? "未知"
                                      : last_note);
    // Reached only when the tries are used up without a final answer; the notice again precedes
    // ended.
    ship_fail(retry_end_text(user_id, last, record_error));
    ended(user_id, paid_ts);
}

// The checks run from the most basic obstacle to the most specific. An unreadable record comes
// first because last may then stem from an earlier try, and a failed query comes before the empty
// list because it says nothing about whether the order is listed.
std::string retry_end_text(const std::string& user_id, const Resolution& last, const std::string& record_error) {
    const std::string by_hand = "请到闲鱼「我卖出的 → 待发货」手动点一次「去发货」，否则买家那侧订单会一直显示待发货。";
    const std::string sent = "买家 " + user_id + " 的发货内容已发出，但";
    if (!record_error.empty())
        return sent + "发货记录一直读不出来（" + record_error + "），没法核对这笔付款对应哪一单，平台发货没有完成。" +
               by_hand;
    if (!last.fetch_error.empty())
        return sent + "一直没能向闲鱼查询订单（" + last.fetch_error + "），平台发货没有完成。" + by_hand;
    if (last.candidates.empty()) return sent + "闲鱼订单一直没同步到「我卖出的」。" + by_hand;
    std::string ids;
    for (const auto& id : last.candidates) ids += (ids.empty() ? "" : ", ") + id;
    // Without a default label, a compiler can warn when a new Unsure value is not handled. The two
    // values that break share the text after the switch.
    switch (last.unsure) {
        case Unsure::not_this_payment:
            return sent + "「我卖出的」里看到的订单 " + ids + " 都不是这笔付款的（" + last.note +
                   "），这笔付款的订单一直没同步到。" + by_hand;
        case Unsure::row_without_buyer:
            return sent + "候选订单 " + ids + " 没有买家信息，没法确定哪一单属于这笔付款（" + last.note +
                   "），为避免确认错单没有自动发货。请到闲鱼「我卖出的 → 待发货」核对后手动点「去发货」。";
        case Unsure::buyer_unknown:
        case Unsure::none: break;
    }
    return sent + "这位买家的闲鱼 ID 不明，没法确定候选订单 " + ids + " 中哪一单属于这笔付款（" + last.note +
           "），为避免确认错单没有自动发货。请到闲鱼「我卖出的 → 待发货」核对后手动点「去发货」。";
}

int PlatformConfirm::retries_running() const { return retries_->running(); }

bool PlatformConfirm::wait_retries_ended(double seconds) const { return retries_->wait_stopped(seconds); }

}  // namespace sh::ship
