// The polish half of the Reviewer: the daily tick with its window, day
// markers and cap, and the manual run of the admin user interface.
#include <utility>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/utf8.h"
#include "host/notifier.h"
#include "market_apis/market_apis.h"
#include "reviewer/review_settings.h"
#include "reviewer/reviewer.h"

namespace sh::review {

namespace {

// Polishes the configured items, either once a day from the scheduler's tick or at once on a
// manual call. A tick passes several gates in order: enabled, settings readable, time of day
// reached, day not yet marked, list not empty, client present. It then polishes item by item with
// pauses and marks the day, which stops later ticks. The day, the count and the markers are
// guarded by polish_mutex_, held only for short blocks and not across a gateway call or a pause.
// The manual run shares the single-item step but ignores the time, the markers and the cap.
constexpr std::size_t kErrorLimit = 150;
constexpr std::size_t kSummaryItems = 10;
// Either marker closes the day, since the tick only asks whether the day's set is empty. This one
// means the item loop was reached, the other that no items were configured.
constexpr const char* kDoneMarker = "__done__";
constexpr const char* kSkipMarker = "__skip__";

// The cut error text of a failed polish, or nothing on success. A raising
// call counts as a failure with the exception's text.
std::optional<std::string> polish_one(market::MarketApis& apis, const std::string& item_id) {
    Json res;
    // An exception is turned into the same {"error": text} shape that a refused call returns, so
    // the code below handles both alike.
    if (const auto failure = bg::failure_of([&] { res = apis.polish_item(item_id); }))
        res = {{"error", bg::what_of(failure).value_or("unknown error")}};
    const Json* e = lenient::find_member(res, "error");
    if (!e) return std::nullopt;
    return std::string(utf8_prefix(lenient::host_text(*e), kErrorLimit));
}

std::string summary_of(int ok, int failed, const std::vector<std::string>& list) {
    std::string names;
    // With 12 items the first ten are joined by ", " and the mark for more follows. The names come
    // from the configured list, so after a stop at the cap the two counts can add up to less than
    // the list.
    for (std::size_t i = 0; i < list.size() && i < kSummaryItems; ++i) names += (i ? ", " : "") + list[i];
    if (list.size() > kSummaryItems) names += " …";
    return "成功 " + std::to_string(ok) + " 个，失败 " + std::to_string(failed) + " 个\n商品：" + names;
}

}  // namespace

void Reviewer::tick_polish() { tick_polish_with(stop_event_); }

void Reviewer::tick_polish_with(const Event& pause_stop) {
    if (!polish_enabled()) return;
    // Read or fail: the defaults' empty list would mark the day skipped.
    const Json c = cfg_or_throw("polish");
    // The clock function is copied under the lock and called outside it, so a slow or replaced
    // clock neither holds up the mutex nor changes during the call.
    LocalClock local;
    {
        std::lock_guard lk(polish_mutex_);
        local = local_clock_;
    }
    const std::string day = local().day_text();
    const LocalTime now = local();
    {
        std::lock_guard lk(polish_mutex_);
        // This runs before the time check, so the first tick of a new day resets the count even
        // when polishing is not due for hours.
        if (day != last_polish_day_) {
            last_polish_day_ = day;
            polish_count_today_ = 0;
        }
    }
    const int hour = hour_of(c);
    const int minute = minute_of(c);
    // For 10:00 the limit is 36000 seconds: 09:59:59 gives 35999 and returns, 10:00:00 goes on.
    // There is no upper limit, so a scheduler started in the evening still does that day's run.
    if (now.seconds_of_day() < hour * 3600.0 + minute * 60.0) return;
    {
        std::lock_guard lk(polish_mutex_);
        if (auto it = polished_.find(day); it != polished_.end() && !it->second.empty()) return;
    }
    const std::vector<std::string> list = polish_list_of(c);
    if (list.empty()) {
        {
            std::lock_guard lk(polish_mutex_);
            // Marking the day keeps the log line below from repeating on every pass. Items
            // configured later the same day therefore wait for the next day.
            polished_[day] = {kSkipMarker};
        }
        log_info("擦亮已跳过：未配置商品 ID");
        return;
    }
    const std::int64_t cap = max_per_day_of(c);
    const std::int64_t pause = polish_pause_of(c);
    const Apis apis = apis_for();
    if (!apis) {
        log_warning("擦亮已跳过：账号凭证不可用");  // no marker: every pass of the day tries again
        return;
    }
    int ok = 0, failed = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A cap of 0 means no limit. Only successes count: with a cap of 2 and four items of which
        // the second fails, items one and three use up the cap and the fourth is not tried.
        if (cap != 0 && polish_count_today() >= cap) {
            log_info("擦亮达到当日上限 {}，停止", cap);
            break;
        }
        if (const auto error = polish_one(*apis, list[i])) {
            ++failed;
            log_warning("擦亮失败 item={}: {}", list[i], *error);
        } else {
            ++ok;
            {
                std::lock_guard lk(polish_mutex_);
                ++polish_count_today_;
            }
            log_info("擦亮成功 item={}", list[i]);
        }
        // No pause follows the last item, so the marker and the notice are not delayed.
        if (i + 1 < list.size()) pause_stop.wait_for(static_cast<double>(pause));
    }
    {
        std::lock_guard lk(polish_mutex_);
        // Set after the loop even when items failed or the cap ended it, so failed items are not
        // tried again by the tick that day.
        polished_[day].insert(kDoneMarker);
    }
    log_info("擦亮完成：成功 {} / 失败 {}", ok, failed);
    // Nothing was tried because the cap was already reached, so there is no result to report.
    if (ok == 0 && failed == 0) return;
    const host::Notice notice{"polish",        "商品擦亮完成", summary_of(ok, failed, list), failed ? "warn" : "info",
                              "polish:" + day, std::nullopt,   /*level_by_name=*/true};
    host::notify_guarded("polish", [&](host::Notifier& n) { n.notify(notice); });
}

Json Reviewer::run_polish_now() {
    // Unlike the tick this uses the read that never fails: falling back to the empty default list
    // only yields the error answer below and marks no day.
    const Json c = cfg("polish");
    const std::vector<std::string> list = polish_list_of(c);
    if (list.empty()) return {{"error", "未配置要擦亮的商品 ID"}};
    std::string why;
    const Apis apis = apis_for(&why);
    if (!apis) return {{"error", ports::with_reason(kNoClient, why)}};
    const std::int64_t pause = polish_pause_of(c);
    Json results = Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto error = polish_one(*apis, list[i]);
        // Each item gets a row in list order, with an empty error text on success.
        results.push_back({{"item_id", list[i]}, {"ok", !error}, {"error", error.value_or("")}});
        if (i + 1 < list.size()) stop_event_.wait_for(static_cast<double>(pause));
    }
    return {{"results", std::move(results)}};
}

}  // namespace sh::review
