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

// A core thread keeps the Python thread state of its first host call until it
// ends. Made and deleted around every call, a thread state maps and unmaps
// the interpreter's frame stack each time, and the unmapping stops every CPU
// to flush its TLB: on a busy connection thread that cost more than the host
// calls themselves. Threads that Python made keep their own state untouched.
//
// Thread rule: keep() right after the GIL was taken for a host call.
class KeptThreadState {
public:
    // Call before taking the GIL: whether this thread had no Python state.
    static void note_thread() {
        auto& k = mine();
        if (k.kind_ == Kind::unknown) k.kind_ = PyGILState_GetThisThreadState() ? Kind::python : Kind::core;
    }
    // With the GIL held by `gil`: the first time on a core thread, one more
    // reference keeps the state after `gil` ends.
    static void keep(pybind11::gil_scoped_acquire& gil) {
        auto& k = mine();
        if (k.kind_ != Kind::core || k.kept_) return;
        gil.inc_ref();
        k.kept_ = true;
    }

    ~KeptThreadState() {
        if (!kept_ || !interpreter_alive()) return;  // a finalizing interpreter clears it itself
        pybind11::gil_scoped_acquire gil;
        gil.dec_ref();  // ours; the state goes with `gil`
    }

private:
    enum class Kind { unknown, core, python };
    static KeptThreadState& mine() {
        thread_local KeptThreadState k;
        return k;
    }
    Kind kind_ = Kind::unknown;
    bool kept_ = false;
};

// Runs `fn` with the GIL held and turns a Python exception into HostError
// (a PyHostError that keeps the original exception for the binding to raise)
// while the GIL is still held. Refuses once the interpreter is finalizing.
template <typename Fn>
auto call_host(const char* what, Fn&& fn) -> decltype(fn()) {
    if (!interpreter_alive()) throw host::HostError(std::string(what) + ": interpreter is shutting down");
    KeptThreadState::note_thread();
    pybind11::gil_scoped_acquire gil;
    KeptThreadState::keep(gil);
    try {
        return fn();
    } catch (pybind11::error_already_set& e) {
        throw PyHostError(what, e);
    }
}

}  // namespace sh::py
