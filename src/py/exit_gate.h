#pragma once
// The exit gate between core threads and the host's interpreter, and what the
// toolkit knows of each thread (its kind, whether it keeps a thread state).
//
// Why: CPython (3.13 and before) ends a thread that asks for the GIL of a
// finalizing interpreter on the spot, by PyThread_exit_thread — pthread_exit,
// which unwinds the thread's stack by force. On a core thread that unwind
// runs through our frames and aborts the process at the first destructor it
// crosses (destructors are noexcept). So a core thread counts itself in
// flight for every take of the GIL (a host call, a dropped host object, the
// release of its kept thread state: py/gil.h's GatePass, py/host_call.h);
// the exit hook (py/exit_hook.h) closes the gate while the interpreter is
// still alive and waits for the takes in flight to end. From then on a core
// thread takes the GIL no more, so none meets a finalizing interpreter; what
// a thread still keeps is left to the interpreter, which clears it itself.
//
// This file holds no Python: the build puts it in the core library, which
// exists once per process, so that every module sees one gate and one record
// per thread (the toolkit's own library is copied into each module).
//
// Threads: every function may be called from any thread; close() blocks, so
// its caller must not hold the GIL.
namespace sh::py::exit_gate {

// What the toolkit found the calling thread to be at its first take: a core
// thread had no Python thread state of its own, a host thread had one.
enum class ThreadKind { unknown, core, host };

// The calling thread's own record (only that thread reads or writes it).
struct ThreadSlot {
    ThreadKind kind = ThreadKind::unknown;
    bool kept = false;  // it keeps a Python thread state between takes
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

}  // namespace sh::py::exit_gate
