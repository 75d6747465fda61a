// app.verify_desk: browser-assisted verification of an account stopped by a
// slider or second verification.
#include <pybind11/pybind11.h>

#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "verify_desk/bindings.h"

namespace pb = pybind11;

PYBIND11_MODULE(verify_desk, m) {
    sh::py::ModuleDocs docs(
        m,
        "Browser-assisted verification: when the marketplace demands a slider or a new login, the desk opens the local "
        "Edge browser on the account's cookies, the user passes the check there, and the desk reads the renewed "
        "cookies back and writes them through the account hub. One run at a time, on the thread \"verify-desk\".");
    // The credential errors of the token probe are registered by app.market_apis.
    pb::module_::import("app.market_apis");
    pb::module_::import("app.proto_utils");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();

    sh::desk::bind_constants(m, docs);
    sh::desk::bind_desk(m, docs);
}
