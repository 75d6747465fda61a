// app.item_plans: description flattening, per-item reply plans, keyword
// matching and placeholders, the AI material and the reply decision chain.
#include <pybind11/pybind11.h>

#include "base/lenient.h"
#include "item_plans/bindings.h"
#include "item_plans/clip.h"
#include "py/error_table.h"
#include "py/exit_hook.h"

PYBIND11_MODULE(item_plans, m) {
    namespace plans = sh::plans;
    sh::py::ModuleDocs docs(
        m,
        "Per-item reply plans: description flattening, the completion of stored plans, per-item keyword matching "
        "and placeholders, the AI material of an item, and the one reply decision. Pure functions of their "
        "arguments; any thread.");

    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<plans::PlanTypeError>(PyExc_TypeError);

    plans::bind_constants(m, docs);
    plans::bind_text(m, docs);
    plans::bind_plans(m, docs);
    plans::bind_keywords(m, docs);
    plans::bind_decision(m, docs);
}
