/*
 * Registers one atexit function that stops the background work before it closes the gate, because
 * a thread that is ending needs the gate open to give back its Python state.
 */
#include "py/exit_hook.h"

#include <pybind11/pybind11.h>

#include "base/background.h"
#include "py/exit_gate.h"
#include "py/host_call.h"
#include "py/nogil.h"

namespace sh::py {

void install_exit_hook() {
    bg::set_last_step(&KeptThreadState::release);
    bg::set_waiting_rule(&wait_with_gil_let_go);
    if (!bg::claim_exit_hook()) return;
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function([] {
        without_gil([] {
            bg::stop_all(kExitStopSeconds);
            exit_gate::close(kExitGateSeconds);
        });
    }));
}

}  // namespace sh::py
