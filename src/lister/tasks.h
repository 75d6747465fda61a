#pragma once
// The listing engine's batch tasks in memory: ListingTask (one batch), its
// targets and TaskResult records, and the task table with its FIFO queue of
// task ids. Nothing here is written anywhere; a new Lister starts empty.
//
// A task's fixed fields (id, kind, created_at, total, dry_run and the
// targets) never change once it is queued; its state (`record`, `results`,
// `cancel`) changes only under Lister::lock(), and every change bumps
// `version` and is then handed to the task's host view, if it has one, with
// no lock held. The table holds its tasks by shared pointer: a task lives as
// long as anyone holds it, also after pruning.
//
// Threads: every function may be called from any thread, never with the GIL
// held; each takes Lister::lock() (re-entrant) for its own short work only.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/background.h"
#include "base/json.h"

namespace sh::lister {

class Lister;

// One unit of work: its fields as the executors read them, and the caller's
// own object (opaque here; the binding's), handed back as the result's target.
struct TaskTarget {
    Json value;
    std::shared_ptr<void> host;
};
using TargetPtr = std::shared_ptr<TaskTarget>;

// How far a target went: to a real marketplace write, only through a
// rehearsal, or neither (refused before either).
enum class TargetRoad { none, rehearsed, submitted };

struct TaskResult {
    TargetPtr target;
    bool ok = false;
    std::string error;  // at most 300 characters
    std::string item_id;
    double ts = 0;
    std::uint64_t ordinal = 0;  // 1 for the task's first recorded target
    TargetRoad road = TargetRoad::none;
};

struct ListingTask;

// The host's view of one task (the binding's dict): told after every change,
// from the thread that made it, with no core lock held.
class TaskView {
public:
    virtual ~TaskView() = default;
    virtual void changed(const Lister& lister, const std::shared_ptr<ListingTask>& task) = 0;
};

struct ListingTask {
    // ---- fixed once queued
    std::string id;
    std::string kind;
    std::vector<TargetPtr> items;
    bool dry_run = true;  // the switch when the task was created: a rehearsal stays one

    // ---- under Lister::lock()
    // id, kind, status, created_at, started_at, finished_at, total, done, ok,
    // fail, dry_run, dry_run_snapshot, meta; "_cancel" once set.
    Json record;
    std::deque<TaskResult> results;  // the newest 500
    std::uint64_t recorded = 0;      // results ever recorded
    std::int64_t rehearsed = 0;      // targets recorded as TargetRoad::rehearsed
    std::int64_t submitted = 0;      // targets recorded as TargetRoad::submitted
    std::uint64_t version = 0;       // bumped at every change
    std::uint64_t meta_version = 0;  // bumped when meta is replaced
    std::shared_ptr<TaskView> view;  // set once, by the binding

    std::string status() const { return record["status"].get<std::string>(); }
    bool cancel_flag() const;
};
using TaskPtr = std::shared_ptr<ListingTask>;

inline constexpr std::size_t kMaxResults = 500;
inline constexpr std::size_t kKeepTasks = 100;
inline constexpr std::size_t kMaxErrorChars = 300;

// The task table, in creation order, with its queue (under Lister::lock()).
struct TaskTable {
    std::vector<TaskPtr> order;
    std::unordered_map<std::string, TaskPtr> by_id;
    std::deque<std::string> queue;
    std::int64_t seq = 0;

    std::size_t size() const { return order.size(); }
    TaskPtr find(const std::string& id) const;
};

// Creates the task, stores `targets` as its items and queues its id, as one
// step under the lock, then prunes finished tasks beyond the newest 100.
// `meta` null or empty gives an empty record.
TaskPtr new_task(Lister& lister, const std::string& kind, std::vector<TargetPtr> targets, Json meta);
// Wraps plain target records (no host objects).
std::vector<TargetPtr> plain_targets(const Json& targets);

// Counts one processed target and keeps its result; then, for a successful
// publish or copy with an item id, runs the post-publish hook (a failure of
// the hook is logged and changes nothing recorded).
void record_result(Lister& lister, const TaskPtr& task, const TargetPtr& target, bool ok, const std::string& error = {},
                   const std::string& item_id = {}, TargetRoad road = TargetRoad::none);

TaskPtr get_task(const Lister& lister, const std::string& task_id);
// Copies of the newest `limit` records (no results, no targets), newest first.
Json list_tasks(const Lister& lister, std::int64_t limit = 20);
// The same with each copy's task.
std::vector<std::pair<TaskPtr, Json>> newest_records(const Lister& lister, std::int64_t limit);
// {"ok": true, "cancelled": "pending"|"running"} or {"error": ...}.
Json cancel_task(Lister& lister, const std::string& task_id);

// Runs `change` on the task under the lock (bumping its version), then tells
// the task's view.
void change_task(Lister& lister, const TaskPtr& task, const std::function<void(ListingTask&)>& change);
void tell_view(const Lister& lister, const TaskPtr& task);

// A consistent copy for a view: the record and the results after `since`.
struct TaskSnapshot {
    Json record;
    std::vector<TaskResult> new_results;  // ordinal > since, oldest first
    std::uint64_t recorded = 0;
    std::uint64_t version = 0;
    std::uint64_t meta_version = 0;
};
TaskSnapshot snapshot_of(const Lister& lister, const TaskPtr& task, std::uint64_t since);

// The worker's state (worker.h): whether a worker thread runs is decided
// under `mutex`, by start and by the worker's own exit alike.
struct WorkerControl {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;   // a worker thread is in its loop
    bool attached = false;  // the engine counts it as its worker (stop lets go of it)
    std::shared_ptr<bg::Stoppable> stopper;
    bg::Registration registration;
};

}  // namespace sh::lister
