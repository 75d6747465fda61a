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

// Runs `fn` with the GIL held and turns a Python exception into HostError
// (a PyHostError that keeps the original exception for the binding to raise)
// while the GIL is still held. Refuses once the interpreter is finalizing.
template <typename Fn>
auto call_host(const char* what, Fn&& fn) -> decltype(fn()) {
    if (!interpreter_alive()) throw host::HostError(std::string(what) + ": interpreter is shutting down");
    pybind11::gil_scoped_acquire gil;
    try {
        return fn();
    } catch (pybind11::error_already_set& e) {
        throw PyHostError(what, e);
    }
}

}  // namespace sh::py
