#pragma once
// The parts of app.account_hub, one bind_* file each; module.cpp calls them
// in this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "account_hub/account_context.h"
#include "account_hub/account_hub.h"
#include "py/module_docs.h"

namespace sh::hub {

using ContextClass = pybind11::class_<AccountContext, std::shared_ptr<AccountContext>>;
using HubClass = pybind11::class_<AccountHub, std::shared_ptr<AccountHub>>;

void bind_issue(pybind11::module_& m, py::ModuleDocs& docs);  // classify_issue and the hint lists
void bind_context(ContextClass& cls, py::ModuleDocs& docs);   // the context's fields, lifecycle and repr
void bind_hub(HubClass& cls, py::ModuleDocs& docs);           // the hub's construction, every operation, its repr

}  // namespace sh::hub
