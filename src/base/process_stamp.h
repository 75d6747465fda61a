#pragma once
// Which process wrote something, in a form that outlives the process: its id
// and its start as the system counts it (the boot, and the clock ticks since
// boot), so a later process that got the same id is never taken for the one
// that wrote. Files shared by several processes (the delivery record) name
// their writer so; a reader asks whether that writer still runs.
//
// Linux: read from /proc. Nothing here changes anything; any thread.
#include <optional>
#include <string>

namespace sh::proc {

struct ProcessStamp {
    long long pid = 0;
    std::string start;  // "<boot id>/<ticks since boot>"; "" when unknown

    bool operator==(const ProcessStamp&) const = default;
};

// This process, read once.
const ProcessStamp& this_process();

// True while the stamped process runs: its id is taken, by a process that is
// no zombie, and (when the stamp knows its start) one that started then.
// A stamp without an id is no process (false).
bool alive(const ProcessStamp& who);

// The real epoch seconds at which the process `pid` started; none when no
// process (or a zombie) has that id.
std::optional<double> started_at(long long pid);

}  // namespace sh::proc
