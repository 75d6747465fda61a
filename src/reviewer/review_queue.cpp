// The review half of the Reviewer: the queue, the per-tick scan, the review
// step with its retry rule, the closing step and the manual review.
//
// A notice is sent only after the entry is closed: a notifier that raises
// costs that notice (one warning line), never a second review of the order.
#include <cmath>
#include <utility>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/random.h"
#include "base/utf8.h"
#include "host/notifier.h"
#include "market_apis/market_apis.h"
#include "reviewer/order_lookup.h"
#include "reviewer/review_settings.h"
#include "reviewer/reviewer.h"

namespace sh::review {

namespace {

constexpr std::size_t kRawLimit = 2000;
constexpr std::size_t kReasonLimit = 200;

std::string_view dash(std::string_view id) { return id.empty() ? std::string_view("-") : id; }

// The text of res["error"] when the result reports a failure.
std::optional<std::string> error_of(const Json& res) {
    const Json* e = lenient::find_member(res, "error");
    if (!e) return std::nullopt;
    return lenient::host_text(*e);
}

void send_notice(const char* what, host::Notice notice) {
    notice.level_by_name = true;
    host::notify_guarded(what, [&](host::Notifier& n) { n.notify(notice); });
}

}  // namespace

std::shared_ptr<ReviewEntry> Reviewer::queued(const std::string& key) const {
    auto it = pending_by_key_.find(key);
    return it == pending_by_key_.end() ? nullptr : it->second;
}

void Reviewer::enqueue_review(std::string_view order_id, std::string_view item_id, std::string_view buyer_id,
                              std::string_view raw_text) {
    if (order_id.empty() && item_id.empty()) return;
    const std::string key(order_id.empty() ? item_id : order_id);
    std::int64_t delay = 0;
    {
        std::lock_guard lk(queue_mutex_);
        if (done_.count(key) || pending_by_key_.count(key)) return;
        delay = delay_seconds_of(cfg("review"));
        auto e = std::make_shared<ReviewEntry>();
        e->key = key;
        e->order_id = order_id;
        e->item_id = item_id;
        e->buyer_id = buyer_id;
        e->due_ts = clock::wall() + static_cast<double>(delay);
        e->raw = utf8_prefix(raw_text, kRawLimit);
        pending_.push_back(e);
        pending_by_key_.emplace(key, std::move(e));
    }
    log_info("评价入队: order={} item={} 延迟 {}s", dash(order_id), dash(item_id), delay);
}

void Reviewer::tick_review() {
    if (!review_enabled()) return;
    const double now = clock::wall();
    std::vector<ReviewEntry> due;
    {
        std::lock_guard lk(queue_mutex_);
        for (const auto& e : pending_)
            if (e->due_ts <= now) due.push_back(*e);
    }
    for (const ReviewEntry& e : due) bg::run_guarded(LogLevel::warning, "评价执行异常: ", [&] { do_review(e); });
}

void Reviewer::set_due(const ReviewEntry& item, std::int64_t tries, double due) {
    std::lock_guard lk(queue_mutex_);
    if (auto e = queued(item.key)) {
        e->tries = tries;
        e->due_ts = due;
    }
}

void Reviewer::do_review(const ReviewEntry& item) {
    // A store that cannot be read now leaves the entry as it is for the next
    // tick: its defaults (dry run) would finish the review unsubmitted.
    const Json c = cfg_or_throw("review");
    const std::string& key = item.key;
    std::string why;
    const Apis apis = apis_for(&why);
    if (!apis) {
        finish(key, false, ports::with_reason(kNoClient, why));
        return;
    }
    const std::string content = pick_content(c);
    std::string order_id = item.order_id;
    const std::string& item_id = item.item_id;
    if (dry_run_of(c)) {
        log_info("[演练] 准备评价 order={} item={} 内容={}（未真实提交）", dash(order_id), dash(item_id),
                 py_repr_str(content));
        finish(key, true, "演练模式未提交");
        return;
    }
    std::int64_t tries = item.tries;
    {
        std::lock_guard lk(queue_mutex_);
        if (auto e = queued(key)) tries = e->tries;
    }
    if (order_id.empty()) {
        order_id = guess_order_id(*apis, item_id);
        if (order_id.empty()) {
            ++tries;
            if (tries >= kMaxTries) {
                finish(key, false, "无法确定 orderId");
                return;
            }
            set_due(item, tries, clock::wall() + kRetrySeconds);
            log_info("评价延后：暂未拿到 orderId，5 分钟后重试");
            return;
        }
    }
    const std::int64_t rating = rating_of(c);  // an unreadable rating fails before anything is sent
    const Json res = apis->rate_order(order_id, item_id, rating, content);
    const std::optional<std::string> error = error_of(res);
    if (!error) {
        log_info("评价成功 order={} item={}", order_id, item_id);
        finish(key, true);
        send_notice("review_ok", {"review_ok", "评价成功",
                                  "订单 " + order_id + "\n商品 " + std::string(dash(item_id)) + "\n内容：" + content,
                                  "info", "review_ok:" + order_id, std::nullopt});
        return;
    }
    ++tries;
    // A review that may have arrived is never sent again: a second one could
    // not be withdrawn.
    if (tries >= kMaxTries || market::is_not_resent(res)) {
        log_warning("评价失败(已放弃): order={} {}", order_id, *error);
        const std::string reason(utf8_prefix(*error, kReasonLimit));
        finish(key, false, reason);
        send_notice("review_fail", {"review_fail", "评价失败", "订单 " + order_id + "\n原因：" + reason, "warn",
                                    "review_fail:" + order_id, std::nullopt});
        return;
    }
    set_due(item, tries, clock::wall() + kRetrySeconds);
    log_info("评价失败，5 分钟后重试（第 {} 次）", tries);
}

namespace {

// A review cannot be withdrawn, so only a text with something in it (or a
// number) is ever sent: a hand-edited null, map, list, truth value or blank
// would reach the buyer as "None", "{'a': 1}" or nothing.
bool sendable(const Json& v) {
    if (!lenient::is_present(v)) return false;
    if (v.is_number()) return true;
    return v.is_string() && !py_strip(v.get_ref<const std::string&>()).empty();
}

}  // namespace

std::string Reviewer::pick_content(const Json& review_cfg) const {
    const Json& pool = lenient::member_or_null(review_cfg, "content_pool");
    if (pool.is_array()) {
        std::vector<const Json*> usable;
        for (const Json& e : pool)
            if (sendable(e)) usable.push_back(&e);
        if (!usable.empty()) {
            std::size_t i = static_cast<std::size_t>(std::floor(random_unit() * static_cast<double>(usable.size())));
            if (i >= usable.size()) i = usable.size() - 1;
            return lenient::host_text(*usable[i]);
        }
    }
    const Json& content = lenient::member_or_null(review_cfg, "content");
    return sendable(content) ? lenient::host_text(content) : std::string(kDefaultContent);
}

void Reviewer::finish(const std::string& key, bool ok, const std::string& note) {
    {
        std::lock_guard lk(queue_mutex_);
        if (auto it = pending_by_key_.find(key); it != pending_by_key_.end()) {
            std::erase(pending_, it->second);
            pending_by_key_.erase(it);
        }
        done_.insert(key);
    }
    if (store_ && !note.empty()) record_event(ok, note);
}

void Reviewer::record_event(bool ok, const std::string& note) {
    const host::EventRecord event{clock::wall(), "", "review", ok ? "info" : "warn", "自动评价", note};
    bg::run_quietly([&] { store_->add_event(event); });  // an event is never worth a failure
}

Json Reviewer::run_review_now(std::string_view order_id, std::string_view item_id) {
    if (order_id.empty() && item_id.empty()) return {{"error", "缺少订单号或商品 ID"}};
    std::string why;
    const Apis apis = apis_for(&why);
    if (!apis) return {{"error", ports::with_reason(kNoClient, why)}};
    const Json c = cfg("review");
    const std::string content = pick_content(c);
    if (dry_run_of(c))
        return {{"dry_run", true}, {"order_id", order_id}, {"content", content}, {"note", "演练模式，未真实提交"}};
    std::string oid(order_id);
    if (oid.empty()) {
        oid = guess_order_id(*apis, item_id);
        if (oid.empty()) return {{"error", "无法确定 orderId，请手动填入"}};
    }
    const Json res = apis->rate_order(oid, item_id, rating_of(c), content);
    if (const auto error = error_of(res)) return {{"error", std::string(utf8_prefix(*error, kReasonLimit))}};
    return {{"ok", true}, {"order_id", oid}, {"content", content}};
}

}  // namespace sh::review
