#pragma once
// The parts of app.item_plans, one bind_* file each; module.cpp calls them.
// Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <string>

#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"

namespace sh::plans {

// limits, modes, defaults, the host-side patterns
void bind_constants(pybind11::module_& m, py::ModuleDocs& docs);
// flatten_richtext, _collect_text, _tidy, _clip, _as_bool, _as_int
void bind_text(pybind11::module_& m, py::ModuleDocs& docs);
// normalize_*, _merge_raw_plan, find_plan, has_custom_plan
void bind_plans(pybind11::module_& m, py::ModuleDocs& docs);
// match_plan_keywords, expand_placeholders, build_ai_context
void bind_keywords(pybind11::module_& m, py::ModuleDocs& docs);
// decide, plan_summary, _res
void bind_decision(pybind11::module_& m, py::ModuleDocs& docs);

}  // namespace sh::plans
