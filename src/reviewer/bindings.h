#pragma once
// The parts of app.reviewer, one bind_* file each; module.cpp calls them in
// this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "py/module_docs.h"
#include "reviewer/reviewer.h"

namespace sh::review {

using ReviewerClass = pybind11::class_<Reviewer, std::shared_ptr<Reviewer>>;

// constants, the module-wide instance, construction, the objects handed in,
// configuration, status, start/stop, providers and the read-only views
void bind_reviewer(pybind11::module_& m, ReviewerClass& cls, py::ModuleDocs& docs);
// the review queue, the order lookup, the polish runs and the repr
void bind_work(ReviewerClass& cls, py::ModuleDocs& docs);

}  // namespace sh::review
