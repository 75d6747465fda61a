#pragma once
// A task of the listing queue as the status reads it: its id, its state (one
// of TASK_STATUS) and its success and failure counts. The task engine keeps
// each task as a record in Lister::tasks and adds its own fields beside these.
//
// Threads: pure functions; the caller holds Lister::lock() while it reads the
// task table.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace sh::lister {

struct TaskTally {
    std::string id;
    std::string status;
    std::int64_t ok = 0;
    std::int64_t fail = 0;
};

// The four fields of a task record; a missing or non-numeric count is 0.
TaskTally tally_of(const Json& task);

}  // namespace sh::lister
