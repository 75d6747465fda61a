// app.reviewer: the review and polish scheduler.
#include <pybind11/pybind11.h>

#include "base/lenient.h"
#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "reviewer/bindings.h"

namespace pb = pybind11;

PYBIND11_MODULE(reviewer, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "The review and polish scheduler: delayed reviews of completed trades and the daily polish.";

    // MarketApis objects cross this module (providers, attach_apis, _apis_for).
    pb::module_::import("app.market_apis");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();
    // settings that int() refuses raise what the host's int() would
    sh::py::translate_error<sh::lenient::TypeError>(PyExc_TypeError);

    sh::review::ReviewerClass cls(m, "Reviewer");
    sh::review::bind_reviewer(m, cls);
    sh::review::bind_work(cls);
}
