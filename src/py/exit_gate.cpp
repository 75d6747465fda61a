/*
 * Counts the takes of the GIL in flight under one mutex: enter adds, leave subtracts, and close
 * sets a flag that refuses later entries, then sleeps until the count reaches zero or the time is
 * up.
 */
#include "py/exit_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sh::py::exit_gate {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    int in_flight = 0;
};

Gate& gate() {
    static Gate* g = new Gate;  // never destroyed: threads may outlive static destruction
    return *g;
}

}  // namespace

ThreadSlot& this_thread() {
    thread_local ThreadSlot slot;
    return slot;
}

bool enter() {
    auto& g = gate();
    std::lock_guard lk(g.mutex);
    // A refused entry was not counted, so its caller must not call leave.
    if (g.closed) return false;
    ++g.in_flight;
    return true;
}

void leave() {
    auto& g = gate();
    std::lock_guard lk(g.mutex);
    if (--g.in_flight == 0 && g.closed) g.idle.notify_all();
}

int close(double seconds) {
    auto& g = gate();
    std::unique_lock lk(g.mutex);
    g.closed = true;
    // Zero or negative seconds still test the count once.
    g.idle.wait_for(lk, std::chrono::duration<double>(seconds > 0 ? seconds : 0.0), [&] { return g.in_flight == 0; });
    return g.in_flight;
}

bool is_closed() {
    auto& g = gate();
    std::lock_guard lk(g.mutex);
    return g.closed;
}

}  // namespace sh::py::exit_gate
