#pragma once
// The one interpreter-exit hook: every module calls install_exit_hook() at
// load; the first in the process (sh::bg::claim_exit_hook) registers an
// atexit function that stops every registered piece of background work
// (sh::bg::stop_all) within kExitStopSeconds, so that no core thread is left
// calling into an interpreter that is going away.
//
// Thread rule: call at module load, GIL held. The hook runs on the thread
// that ends the interpreter and releases the GIL while it waits, so that a
// core thread inside a host call can finish it.
namespace sh::py {

// How long the exit hook waits, in all, for the registered work to end.
inline constexpr double kExitStopSeconds = 3.0;

void install_exit_hook();

}  // namespace sh::py
