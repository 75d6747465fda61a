/*
 * Carries one task from pending to its end and paces the work. run_task reads the settings, marks
 * the task running (or failed when the switch is off), hands the targets to the executor for their
 * kind one after another, and closes with a notice and an event. Changes to the task's status go
 * through change_task, and counters are read under the lister's lock. wait_publish_slot is a
 * separate brake: it keeps publishes apart by a time stamp shared through the lister.
 */
#include "lister/task_run.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/background.h"
#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "host/config_store.h"
#include "host/event_store.h"
#include "host/notifier.h"
#include "lister/executors.h"
#include "lister/lister.h"

namespace sh::lister {

namespace {

// Ceiling in seconds for the gap between publishes; publish_wait treats a configured 300 as 60.
constexpr double kMaxPublishGap = 60.0;

// A notice never turns a finished task into a failed one.
void notify(const host::Notice& notice) {
    auto notifier = host::notifier_service();
    if (!notifier) return;
    bg::run_guarded(LogLevel::warning, "上架任务通知发送失败: ", [&] { notifier->notify(notice); });
}

host::Notice notice(std::string kind, std::string title, std::string content, std::string level, std::string key) {
    host::Notice n;
    n.kind = std::move(kind);
    n.title = std::move(title);
    n.content = std::move(content);
    n.level = std::move(level);
    n.dedupe_key = std::move(key);
    return n;
}

// Moves a pending task on under the lock; false when it is no longer pending
// (cancelled after the worker took it).
bool leave_pending(Lister& lister, const TaskPtr& task, const std::function<void(ListingTask&)>& move) {
    bool moved = false;
    change_task(lister, task, [&](ListingTask& t) {
        if (t.status() != "pending") return;
        move(t);
        moved = true;
    });
    return moved;
}

// Nothing is recorded here once an executor returns, so a normal outcome is the executor's own to
// record. An unknown kind becomes a failed result for each target instead of an exception.
void dispatch(Lister& lister, const TaskPtr& task, const TargetPtr& target) {
    const std::string& kind = task->kind;
    if (kind == "publish") return do_publish(lister, task, target);
    if (kind == "offshelf") return do_offshelf(lister, task, target);
    if (kind == "edit_price") return do_edit_price(lister, task, target);
    if (kind == "copy") return do_copy(lister, task, target);
    record_result(lister, task, target, false, "未知任务类型 " + kind);
}

// The notice's word on rehearsal: a batch that wrote nothing real and was
// (or became) a rehearsal says so; a mixed one says how many of each.
std::string rehearsal_line(bool created_dry, std::int64_t rehearsed, std::int64_t submitted) {
    // With nothing submitted, one rehearsed target or a task created as a rehearsal is enough for
    // the plain note. 2 submitted and 1 rehearsed give the mixed line; 5 submitted and none
    // rehearsed give no line, however the task was created.
    if (submitted == 0) return created_dry || rehearsed > 0 ? "\n（演练模式，未真实提交）" : "";
    if (rehearsed == 0) return "";
    return fmt::format("\n（真实提交 {} 项，演练未提交 {} 项）", submitted, rehearsed);
}

std::int64_t counter(const Lister& lister, const TaskPtr& task, const char* key) {
    std::lock_guard lk(lister.lock());
    return task->record[key].get<std::int64_t>();
}

}  // namespace

std::int64_t run_interval(const Json& cfg) { return interval_of(lenient::member_or_null(cfg, "interval_seconds")); }

std::int64_t interval_of(const Json& v) {
    // An absent value gives 8 seconds; a present 1 or -5 is raised to 2, and 30 stays 30.
    const std::int64_t n = lenient::is_present(v) ? lenient::exact_int(v) : 8;
    return std::max<std::int64_t>(2, n);
}

std::string kind_label(const std::string& kind) {
    if (kind == "publish") return "批量铺货";
    if (kind == "offshelf") return "批量下架";
    if (kind == "edit_price") return "批量改价";
    if (kind == "copy") return "复制到其他账号";
    return kind;
}

namespace {

// The run's three settings from one read of just those members (the section
// also holds the whole item list). A failing store fails the run: its
// defaults (switch off) would refuse the batch with the notice that the
// master switch is off.
struct RunSettings {
    Json interval = 8;
    bool enabled = false;
    // In run_task this value only feeds the start message in the log; it is not handed to the
    // executors.
    bool dry_run = true;
};

RunSettings run_settings(Lister& lister) {
    RunSettings out;
    const Json m = lister.config()->section_members("listing", {"interval_seconds", "enabled", "dry_run"});
    // The defaults stay in force here, so an answer that is not a record refuses the run as
    // switched off.
    if (!m.is_object()) return out;
    if (auto it = m.find("interval_seconds"); it != m.end()) out.interval = *it;
    if (auto it = m.find("enabled"); it != m.end()) out.enabled = lenient::is_present(*it);
    if (auto it = m.find("dry_run"); it != m.end()) out.dry_run = lenient::is_present(*it);
    return out;
}

}  // namespace

void run_task(Lister& lister, const TaskPtr& task) {
    // Read before the status changes, so a failing store or an unusable interval throws while the
    // task is still pending.
    const RunSettings settings = run_settings(lister);
    const std::int64_t interval = interval_of(settings.interval);
    if (!settings.enabled) {
        const bool refused = leave_pending(lister, task, [](ListingTask& t) {
            t.record["status"] = "failed";
            t.record["finished_at"] = now();
            // Works on a copy so that other meta members survive; a meta that is not a record is
            // replaced by an empty one.
            Json meta = t.record["meta"].is_object() ? t.record["meta"] : Json::object();
            meta["error"] = "上架总开关未开启";
            t.record["meta"] = std::move(meta);
            t.meta_version += 1;
        });
        // The task was cancelled in the meantime, so its state stands and no notice is sent.
        if (!refused) return;
        log_warning("任务 {} 未执行：上架总开关未开启", task->id);
        notify(notice("lister_fail", "上架任务未执行", "上架总开关未开启，请到「商品上架」页开启后再试", "warn",
                      "lister_off:" + task->id));
        return;
    }
    if (!leave_pending(lister, task, [](ListingTask& t) {
            t.record["status"] = "running";
            t.record["started_at"] = now();
        }))
        return;
    // A signal left over from an earlier task would make wait_publish_slot give up at once. A
    // cancel of this task that arrives just before the clear is still seen through its own flag,
    // tested before each target.
    lister.cancel_event().clear();
    const std::int64_t total = counter(lister, task, "total");
    log_info("开始执行上架任务 [{}] 类型={} 目标数={} 演练={}", task->id, task->kind, total,
             task->dry_run || settings.dry_run ? "是" : "否");

    const auto& items = task->items;
    for (std::size_t n = 0; n < items.size(); ++n) {
        bool cancelled = false;
        {
            std::lock_guard lk(lister.lock());
            cancelled = task->cancel_flag();
        }
        if (cancelled) {
            // the flag never clears, so the test and the change need not be one step
            change_task(lister, task, [&](ListingTask& t) {
                t.record["status"] = "cancelled";
                t.record["finished_at"] = now();
            });
            log_info("任务 {} 已被取消", task->id);
            return;
        }
        // An exception costs only its own target: it is recorded as a failure and the loop goes on
        // with the next one.
        if (const auto failure = bg::failure_of([&] { dispatch(lister, task, items[n]); })) {
            const std::string text = bg::what_of(failure).value_or("unknown error");
            log_warning("任务 {} 第 {} 项异常: {}", task->id, n + 1, text);
            record_result(lister, task, items[n], false, text);
        }
        // No pause follows the last target: three targets at 8 seconds pause twice. The wait is on
        // stop_event, so a cancel is acted on at the top of the next pass.
        if (n + 1 < items.size()) lister.stop_event().wait_for(static_cast<double>(interval));
    }

    // "done" means that the targets were worked through, not that they succeeded; the fail count
    // tells that.
    change_task(lister, task, [](ListingTask& t) {
        t.record["status"] = "done";
        t.record["finished_at"] = now();
    });
    const std::string label = kind_label(task->kind);
    std::int64_t ok = 0, fail = 0, rehearsed = 0, submitted = 0;
    {
        // All four are read under one lock so that the summary and the rehearsal line agree.
        std::lock_guard lk(lister.lock());
        ok = task->record["ok"].get<std::int64_t>();
        fail = task->record["fail"].get<std::int64_t>();
        rehearsed = task->rehearsed;
        submitted = task->submitted;
    }
    const std::string summary = fmt::format("共 {} 项，成功 {}，失败 {}", total, ok, fail);
    const std::string level = fail == 0 ? "info" : "warn";
    log_info("上架任务完成 [{}] {}", label, summary);
    notify(notice("lister_done", label + "完成", summary + rehearsal_line(task->dry_run, rehearsed, submitted), level,
                  "lister_done:" + task->id));
    if (auto store = lister.events()) {
        host::EventRecord ev{now(), "", "lister", level, label, summary};
        bg::run_quietly([&] { store->add_event(ev); });  // an event is never worth a failure
    }
}

double publish_wait(double now_mono, double last_mono, double gap) {
    if (!(gap > 0)) return 0;  // NaN too
    gap = std::min(gap, kMaxPublishGap);
    // A stamp of 0 means that nothing has been published yet, so the first publish does not wait.
    if (!(last_mono > 0) || !std::isfinite(last_mono) || !std::isfinite(now_mono)) return 0;
    // With a gap of 30 and a last stamp of 100, a clock at 112 leaves 18 and one at 140 gives -10,
    // clamped to 0. A last stamp of 200 at clock 112 gives 118, clamped to 30.
    const double left = gap - (now_mono - last_mono);
    return std::clamp(left, 0.0, gap);  // a stamp from the future waits the gap, no more
}

bool wait_publish_slot(Lister& lister) {
    double last = 0, gap = 0;
    {
        std::lock_guard lk(lister.lock());
        last = lister.last_publish_mono;
        gap = lister.publish_gap;
    }
    // Uses the monotonic clock, so a change of the system time does not stretch or shorten the
    // wait. The lock is already released, so others can use the lister meanwhile.
    const double remaining = publish_wait(clock::monotonic(), last, gap);
    if (remaining > 0) {
        log_info("发布节流：等待 {:.0f}s 后再提交下一个商品", remaining);
        if (lister.cancel_event().is_set() || lister.cancel_event().wait_for(remaining)) {
            log_info("发布节流等待中被取消，中止提交");
            // Leaves the stamp untouched, so an abandoned publish does not delay the next one.
            return false;
        }
    }
    std::lock_guard lk(lister.lock());
    // Stamped when the slot is granted, before the caller submits, so the gap is counted from here
    // and not from the end of the submission. last_publish_at is set in the same step and plays no
    // part in the wait.
    lister.last_publish_mono = clock::monotonic();
    lister.last_publish_at = now();
    return true;
}

}  // namespace sh::lister
