// app.reviewer: the review and polish scheduler.
#include <pybind11/pybind11.h>

#include "base/lenient.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "reviewer/bindings.h"

namespace pb = pybind11;

PYBIND11_MODULE(reviewer, m) {
    sh::py::ModuleDocs docs(m,
                            "The review and polish scheduler: delayed reviews of completed trades and the daily polish "
                            "of listings, run on the background thread \"reviewer\".");

    // MarketApis objects cross this module (providers, attach_apis, _apis_for).
    pb::module_::import("app.market_apis");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();
    // settings that int() refuses raise what the host's int() would
    sh::py::translate_error<sh::lenient::TypeError>(PyExc_TypeError);

    // Registered before init_reviewer and get_reviewer, which hand it out:
    // pybind11 names it in their signatures only once it is.
    sh::review::ReviewerClass cls(m, "Reviewer");
    sh::review::bind_reviewer(m, cls, docs);
    sh::review::bind_work(cls, docs);
}
