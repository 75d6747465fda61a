#pragma once
// The one table of how the core's errors reach the host.
//
// install_error_table(): every module calls it at load. The first call in the
// process registers one translator for the shared error types (those of base,
// net, host and ports); later calls find it in place (pybind11 keeps its
// translators, and this table's once-flag, in the internals all our modules
// share). So what the host sees never depends on which module it imported
// first:
//     PyHostError                      the host's own exception, restored
//     host::HostError (any other)      RuntimeError
//     ports::CookieInvalidError        app.market_apis.CookieInvalidError
//     ports::RiskControlError          app.market_apis.RiskControlError
//     sh::JsonError                    TypeError
//     std::filesystem::filesystem_error OSError (errno and file name)
//
// The table also installs the ladder's passing rule (base/background.h): the
// user's interrupt (KeyboardInterrupt, SystemExit) raised by a host callback
// during a call the host made on its own thread ends that call with the
// host's own exception, through every catch of the core; on the core's own
// threads it is a failure like any other (logged, the work goes on).
//
// A deliverable's own error types are added by its module with
// translate_error<E>(PyExc_TypeError); a module whose bindings run another
// deliverable's core imports that deliverable's module at load, so those
// entries are in place before any of its calls.
//
// Thread rule: call at module load, GIL held. The translators run with the
// GIL held, on whichever thread left a binding with the exception.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "py/host_text_py.h"

namespace sh::py {

void install_error_table();

// The passing rule: a host exception that interrupts, on a thread the host
// made. Any thread, with or without the GIL.
bool host_interrupt_passes(const std::exception& failure);

// One entry for a deliverable's error type E (derived from std::exception):
// it reaches the host as `py_type` with E's text. Registered once per process
// (the once-flag, like the table's, lives in pybind11's shared internals).
template <typename E>
void translate_error(PyObject* py_type) {
    const std::string key = std::string("stallhand.error.") + typeid(E).name();
    if (pybind11::get_shared_data(key)) return;
    pybind11::set_shared_data(key, py_type);  // a builtin exception type: lives as long as the process
    static PyObject* target = nullptr;        // this module's copy of the translator reads it
    target = py_type;
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const E& e) {
            set_error(target, e.what());
        }
    });
}

// The credential classes (created by the table, exposed by app.market_apis).
pybind11::object cookie_invalid_error_class();
pybind11::object risk_control_error_class();

}  // namespace sh::py
