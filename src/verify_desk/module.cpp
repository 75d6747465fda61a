// app.verify_desk: browser-assisted verification of an account stopped by a
// slider or second verification.
#include <pybind11/pybind11.h>

#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "verify_desk/bindings.h"

namespace pb = pybind11;

PYBIND11_MODULE(verify_desk, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "Browser-assisted verification: the user passes the check in the browser, the desk reads the renewed "
              "cookies back and writes them through the account hub.";
    // The credential errors of the token probe are registered by app.market_apis.
    pb::module_::import("app.market_apis");
    pb::module_::import("app.proto_utils");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();

    sh::desk::bind_constants(m);
    sh::desk::bind_desk(m);
}
