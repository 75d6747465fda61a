#pragma once
// The gate between core threads and the host's interpreter at exit.
//
// A core thread counts itself in flight for every take of the interpreter's
// lock (a host call, a dropped host object, the release of its kept thread
// state). The exit hook closes the gate while the interpreter is still alive
// and waits for the takes in flight to end: from then on a core thread takes
// the lock no more, so none meets a finalizing interpreter, which would end
// it by an unwind that aborts the process inside a destructor. What a thread
// still keeps then is left to the interpreter, which clears it itself.
//
// A core thread's last step (bg::start_thread runs it after the body) gives
// its kept state back while the interpreter is alive; the binding toolkit
// installs that step, the core knows no Python.
//
// Threads: every function may be called from any thread; close() blocks, so
// its caller must not hold the interpreter's lock.
namespace sh::host_gate {

// What the binding toolkit found the calling thread to be at its first take.
enum class ThreadKind { unknown, core, host };

// The calling thread's own record (only that thread reads or writes it).
struct ThreadSlot {
    ThreadKind kind = ThreadKind::unknown;
    bool kept = false;  // it keeps an interpreter thread state between takes
};
ThreadSlot& this_thread();

// One take: true (and counted in flight) unless the gate is closed.
bool enter();
// Ends a take that enter() let through.
void leave();

// The exit hook: closes the gate for good and waits up to `seconds` for the
// takes in flight; returns how many were still in flight.
int close(double seconds);
bool is_closed();

// The step every core thread runs last (none until one is installed).
void set_last_step(void (*step)());
void run_last_step();

}  // namespace sh::host_gate
