#pragma once
// The parts of app.account_hub, one bind_* file each; module.cpp calls them
// in this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "account_hub/account_context.h"
#include "account_hub/account_hub.h"

namespace sh::hub {

using ContextClass = pybind11::class_<AccountContext, std::shared_ptr<AccountContext>>;
using HubClass = pybind11::class_<AccountHub, std::shared_ptr<AccountHub>>;

void bind_issue(pybind11::module_& m);  // classify_issue and the hint lists
void bind_context(ContextClass& cls);   // the context's fields and lifecycle
void bind_hub(HubClass& cls);           // the hub's construction and every operation

}  // namespace sh::hub
