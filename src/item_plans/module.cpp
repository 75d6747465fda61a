// app.item_plans: description flattening, per-item reply plans, keyword
// matching and placeholders, the AI material and the reply decision chain.
#include <pybind11/pybind11.h>

#include "item_plans/bindings.h"
#include "base/lenient.h"
#include "item_plans/clip.h"
#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"

PYBIND11_MODULE(item_plans, m) {
    const sh::py::ModuleApi module_api(m);
    namespace plans = sh::plans;
    m.doc() = "Per-item reply plans: description flattening, plans, keyword matching, AI material, reply decision.";

    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<plans::PlanTypeError>(PyExc_TypeError);

    plans::bind_constants(m);
    plans::bind_text(m);
    plans::bind_plans(m);
    plans::bind_keywords(m);
    plans::bind_decision(m);
}
