#pragma once
// The one interpreter-exit hook: every module calls install_exit_hook() at
// load; the first in the process (sh::bg::claim_exit_hook) registers an
// atexit function that stops every registered piece of background work
// (sh::bg::stop_all) within kExitStopSeconds, then closes the exit gate
// (py/exit_gate.h) and waits up to kExitGateSeconds for the core threads'
// takes of the GIL in flight, so that no core thread is left calling into an
// interpreter that is going away. Every module also installs the last step of
// the core's threads, which gives their kept Python state back, and the
// waiting rule, which lets the GIL go while a host thread waits for core
// threads to end (base/background.h).
//
// Thread rule: call at module load, GIL held. The hook runs on the thread
// that ends the interpreter and releases the GIL while it waits, so that a
// core thread inside a host call can finish it.
namespace sh::py {

// How long the exit hook waits, in all, for the registered work to end.
inline constexpr double kExitStopSeconds = 3.0;
// How long it then waits for the host calls still in flight (a thread that
// is ending gives its state back within it; a busy host call is left).
inline constexpr double kExitGateSeconds = 1.0;

void install_exit_hook();

}  // namespace sh::py
