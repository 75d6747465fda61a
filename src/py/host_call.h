#pragma once
// Calling the host's Python services from core threads: call_host is the
// only way core code reaches a host object. It takes the GIL for the one
// call and turns the host's exception into a PyHostError (a HostError) that
// the error table raises again, unchanged, when it leaves a binding.
//
// Thread rule: call from any thread that does not hold the GIL, or holds it
// already (gil_scoped_acquire nests); never while holding a core lock that a
// binding may wait for with the GIL held.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "host/config_store.h"
#include "py/gil.h"
#include "py/host_error_py.h"

namespace sh::py {

// A core thread keeps the Python thread state of its first host call until
// its last step. Made and deleted around every call, a thread state maps and
// unmaps the interpreter's frame stack each time, and the unmapping stops
// every CPU to flush its TLB: on a busy connection thread that cost more than
// the host calls themselves. Threads that Python made keep their own state
// untouched.
//
// The kept state is given back while the interpreter is alive: by the
// thread's last step (bg::start_thread runs it once the body is done), or,
// for a thread that started elsewhere, by a thread-local destructor; both go
// through the exit gate, so that once the exit hook closed it the state is
// left to the interpreter, which clears it itself. A destructor never waits
// for the GIL of a finalizing interpreter: that wait ends the thread by an
// unwind, which aborts the process inside a destructor.
//
// Thread rule: keep() right after the GIL was taken for a host call;
// release() on the thread itself, without the GIL.
class KeptThreadState {
public:
    // With the GIL held by `gil`: the first time on a core thread, one more
    // reference keeps the state after `gil` ends.
    static void keep(pybind11::gil_scoped_acquire& gil) {
        auto& slot = exit_gate::this_thread();
        if (slot.kind != exit_gate::ThreadKind::core || slot.kept) return;
        gil.inc_ref();
        slot.kept = true;
        static thread_local Fallback fallback;  // for threads that bg::start_thread did not start
        (void)fallback;
    }

    static void release() {
        auto& slot = exit_gate::this_thread();
        if (!slot.kept) return;
        GatePass pass;
        if (!pass) return;  // the interpreter's now
        slot.kept = false;
        pybind11::gil_scoped_acquire gil;
        gil.dec_ref();  // ours; the state goes with `gil`
    }

private:
    struct Fallback {
        ~Fallback() { release(); }
    };
};

// One host call's pass through the exit gate; refuses once it is closed.
class HostCallPass {
public:
    explicit HostCallPass(const char* what) {
        if (!pass_) throw host::HostError(std::string(what) + ": interpreter is shutting down");
    }

private:
    GatePass pass_;
};

// Runs `fn` with the GIL held and turns a Python exception into HostError
// (a PyHostError that keeps the original exception for the binding to raise)
// while the GIL is still held. Refuses once the interpreter is finalizing
// and, on a core thread, once the exit hook closed the gate.
template <typename Fn>
auto call_host(const char* what, Fn&& fn) -> decltype(fn()) {
    const HostCallPass pass(what);
    pybind11::gil_scoped_acquire gil;
    KeptThreadState::keep(gil);
    try {
        return fn();
    } catch (pybind11::error_already_set& e) {
        throw PyHostError(what, e);
    }
}

}  // namespace sh::py
