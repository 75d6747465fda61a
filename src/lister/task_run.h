#pragma once
// The run of one task on the worker: the master switch, the spacing between
// targets, the dispatch to the executors, the cancel test before each
// target, and the summary log line, notice and event at the end. Also the
// engine-wide publish throttle that every publish submission passes.
//
// Threads: run_task and wait_publish_slot run on the worker thread "lister"
// only, GIL released, no core lock held (they take Lister::lock() for each
// status change). run_task may throw (the worker then marks the task failed).
#include <cstdint>

#include "base/json.h"
#include "lister/tasks.h"

namespace sh::lister {

class Lister;

// Seconds between two targets: max(2, int(interval_seconds or 8)). A value
// that is no whole number (a fraction in a text, NaN, an infinity, beyond
// 64 bits) throws std::invalid_argument or std::overflow_error.
std::int64_t run_interval(const Json& listing_cfg);
std::int64_t interval_of(const Json& interval_seconds);

// The kind's label in log lines, notices and events.
std::string kind_label(const std::string& kind);

void run_task(Lister& lister, const TaskPtr& task);

// How long a publish must still wait: `gap` minus the time since the last
// slot, both on the monotonic clock, kept within [0, gap] (gap within
// [0, 60]); 0 when there was no slot yet (last <= 0) or a stamp is no number.
double publish_wait(double now_mono, double last_mono, double gap);

// Waits for the next publish slot; a cancel of the running task ends the
// wait at once (then the slot is not taken). True when the slot was granted.
bool wait_publish_slot(Lister& lister);

}  // namespace sh::lister
