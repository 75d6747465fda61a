/*
 * Holds the listing engine's batch tasks in memory and takes them from creation to their end.
 * new_task enters a task in the creation list, the id map and the queue in one locked step;
 * change_task and record_result alter it as it is worked on, and cancel_task closes a waiting task
 * or flags one that has begun. State changes are made under Lister::lock() together with a higher
 * version, and the task's view is told only after that lock is released. Readers take the same
 * lock and hand out copies or shared pointers.
 */
#include "lister/tasks.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "lister/after_publish.h"
#include "lister/lister.h"

namespace sh::lister {

namespace {

bool finished(const std::string& status) { return status == "done" || status == "failed" || status == "cancelled"; }

// Finished tasks beyond the newest kKeepTasks leave the table; unfinished
// ones stay whatever their age.
void prune(TaskTable& table) {
    if (table.order.size() <= kKeepTasks) return;
    // A sorted copy, so the table keeps its creation order. The stable sort lets the task queued
    // earlier count as the older one when two stamps are equal.
    std::vector<TaskPtr> by_age = table.order;
    std::stable_sort(by_age.begin(), by_age.end(), [](const TaskPtr& a, const TaskPtr& b) {
        return a->record["created_at"].get<double>() < b->record["created_at"].get<double>();
    });
    // Only the oldest tasks beyond the limit stay as candidates: of 103 tasks these are the first
    // 3, and if one of them is still running, just 2 leave and 101 remain.
    by_age.resize(by_age.size() - kKeepTasks);
    // Plain pointers are enough here, because by_age still owns these tasks until the function
    // returns.
    std::vector<const ListingTask*> gone;
    for (const auto& t : by_age) {
        if (finished(t->status())) gone.push_back(t.get());
    }
    if (gone.empty()) return;
    std::erase_if(table.order, [&](const TaskPtr& t) {
        if (std::find(gone.begin(), gone.end(), t.get()) == gone.end()) return false;
        // The id map is cleared in the same pass, so a task never stays findable by id after it
        // has left the order list.
        table.by_id.erase(t->id);
        return true;
    });
}

}  // namespace

bool ListingTask::cancel_flag() const {
    // The key is missing until cancel_task sets it. This reads the record, so the caller needs the
    // lock.
    auto it = record.find("_cancel");
    return it != record.end() && lenient::is_present(*it);
}

TaskPtr TaskTable::find(const std::string& id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
}

std::vector<TargetPtr> plain_targets(const Json& targets) {
    std::vector<TargetPtr> out;
    for (const Json& t : lenient::elements_of(targets)) out.push_back(std::make_shared<TaskTarget>(TaskTarget{t, {}}));
    return out;
}

TaskPtr new_task(Lister& lister, const std::string& kind, std::vector<TargetPtr> targets, Json meta) {
    auto task = std::make_shared<ListingTask>();
    task->kind = kind;
    if (!lenient::is_present(meta)) meta = Json::object();
    // the switch is read twice, as two readings of the moment of creation,
    // before the lock: a configuration read never waits inside it
    const bool dry = lister.dry_run();
    const bool dry_again = lister.dry_run();
    std::lock_guard lk(lister.lock());
    auto& table = lister.tasks;
    // The sequence number keeps ids apart within one second: kind "publish" at 1700000000.9 with
    // seq 7 gives "publish-1700000000-7".
    table.seq += 1;
    task->id =
        kind + "-" + std::to_string(static_cast<std::int64_t>(std::trunc(now()))) + "-" + std::to_string(table.seq);
    Json& r = task->record;
    r = Json::object();
    r["id"] = task->id;
    r["kind"] = kind;
    r["status"] = "pending";
    r["created_at"] = now();
    r["started_at"] = 0;
    r["finished_at"] = 0;
    r["total"] = static_cast<std::int64_t>(targets.size());
    r["done"] = 0;
    r["ok"] = 0;
    r["fail"] = 0;
    r["dry_run"] = dry;
    task->dry_run = dry;
    r["dry_run_snapshot"] = dry_again;
    r["meta"] = std::move(meta);
    task->items = std::move(targets);
    table.order.push_back(task);
    table.by_id[task->id] = task;
    table.queue.push_back(task->id);
    // Runs after the insertion, yet cannot remove the new task: that one is still pending, and
    // prune drops finished tasks only.
    prune(table);
    return task;
}

void change_task(Lister& lister, const TaskPtr& task, const std::function<void(ListingTask&)>& change) {
    {
        std::lock_guard lk(lister.lock());
        change(*task);
        // Raised in the same locked step as the change, so a snapshot cannot pair new state with
        // an old version. If `change` throws, the version stays and the view is not told.
        task->version += 1;
    }
    tell_view(lister, task);
}

void tell_view(const Lister& lister, const TaskPtr& task) {
    std::shared_ptr<TaskView> view;
    {
        std::lock_guard lk(lister.lock());
        // The shared copy keeps the view alive during the call below, which is made without the
        // lock so that the view may come back for a snapshot.
        view = task->view;
    }
    if (view) view->changed(lister, task);
}

void record_result(Lister& lister, const TaskPtr& task, const TargetPtr& target, bool ok, const std::string& error,
                   const std::string& item_id, TargetRoad road) {
    change_task(lister, task, [&](ListingTask& t) {
        Json& r = t.record;
        r["done"] = r["done"].get<std::int64_t>() + 1;
        const char* counter = ok ? "ok" : "fail";
        r[counter] = r[counter].get<std::int64_t>() + 1;
        // Raised before the result is built, so the first result gets ordinal 1.
        t.recorded += 1;
        if (road == TargetRoad::rehearsed) t.rehearsed += 1;
        if (road == TargetRoad::submitted) t.submitted += 1;
        // Only the oldest results are dropped while `recorded` counts on: after 620 targets the
        // deque holds ordinals 121 to 620. snapshot_of depends on this unbroken run.
        t.results.push_back(
            TaskResult{target, ok, std::string(utf8_prefix(error, kMaxErrorChars)), item_id, now(), t.recorded, road});
        while (t.results.size() > kMaxResults) t.results.pop_front();
    });
    // Reached with the result already stored and the view told, and with this function's lock
    // released, so the hook cannot hold up or undo the count.
    if (!ok || item_id.empty() || (task->kind != "publish" && task->kind != "copy")) return;
    bg::run_guarded(LogLevel::warning, fmt::format("[新商品登记] 商品 {} 收尾异常: ", item_id),
                    [&] { after_publish(lister, item_id, target ? target->value : Json()); });
}

TaskPtr get_task(const Lister& lister, const std::string& task_id) {
    std::lock_guard lk(lister.lock());
    return lister.tasks.find(task_id);
}

std::vector<std::pair<TaskPtr, Json>> newest_records(const Lister& lister, std::int64_t limit) {
    std::vector<std::pair<TaskPtr, Json>> out;
    std::lock_guard lk(lister.lock());
    std::vector<TaskPtr> newest = lister.tasks.order;
    std::stable_sort(newest.begin(), newest.end(), [](const TaskPtr& a, const TaskPtr& b) {
        return a->record["created_at"].get<double>() > b->record["created_at"].get<double>();
    });
    // a negative limit is a slice end, as the host's list[:limit] reads it
    const auto n = static_cast<std::int64_t>(newest.size());
    // With 10 tasks, a limit of 20 takes 10, -3 takes 7 and -12 takes none.
    const std::int64_t take = limit >= 0 ? std::min(limit, n) : std::max<std::int64_t>(0, n + limit);
    for (std::int64_t i = 0; i < take; ++i) {
        const auto& t = newest[static_cast<size_t>(i)];
        out.emplace_back(t, t->record);
    }
    return out;
}

Json list_tasks(const Lister& lister, std::int64_t limit) {
    Json out = Json::array();
    for (auto& [task, record] : newest_records(lister, limit)) out.push_back(std::move(record));
    return out;
}

Json cancel_task(Lister& lister, const std::string& task_id) {
    TaskPtr task;
    Json answer;
    {
        std::lock_guard lk(lister.lock());
        task = lister.tasks.find(task_id);
        if (!task) return Json{{"error", "任务不存在"}};
        const std::string status = task->status();
        if (finished(status)) return Json{{"error", "任务已结束，无法取消"}};
        // A waiting task is closed right here, and its id leaves the queue so that it is not
        // picked up later.
        if (status == "pending") {
            task->record["status"] = "cancelled";
            task->record["finished_at"] = now();
            auto& q = lister.tasks.queue;
            if (auto it = std::find(q.begin(), q.end(), task_id); it != q.end()) q.erase(it);
            answer = Json{{"ok", true}, {"cancelled", "pending"}};
        } else {
            // A task that has begun keeps its status; the flag marks this one task, while the
            // event is shared by the whole lister.
            task->record["_cancel"] = true;
            lister.cancel_event().set();
            answer = Json{{"ok", true}, {"cancelled", "running"}};
        }
        // Status test and change share one locked step, so the task cannot start or finish between
        // them.
        task->version += 1;
    }
    tell_view(lister, task);
    return answer;
}

TaskSnapshot snapshot_of(const Lister& lister, const TaskPtr& task, std::uint64_t since) {
    TaskSnapshot s;
    std::lock_guard lk(lister.lock());
    s.record = task->record;
    s.recorded = task->recorded;
    s.version = task->version;
    s.meta_version = task->meta_version;
    // ordinals are consecutive: the newest (recorded - since) results are new
    const std::uint64_t fresh = task->recorded > since ? task->recorded - since : 0;
    // With 620 recorded and since = 610 the last 10 are copied; with since = 0 the 620 are cut to
    // the 500 still held. A `since` ahead of the count gives none instead of wrapping around.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, task->results.size()));
    s.new_results.assign(task->results.end() - static_cast<std::ptrdiff_t>(n), task->results.end());
    return s;
}

}  // namespace sh::lister
