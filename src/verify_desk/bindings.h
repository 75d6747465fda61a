#pragma once
// The parts of app.verify_desk, one bind_* file each; module.cpp calls them
// in this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "py/module_docs.h"
#include "verify_desk/desk_ports.h"

namespace sh::desk {

// GOOFISH_IM, timings, texts, _STAGES, find_edge
void bind_constants(pybind11::module_& m, py::ModuleDocs& docs);
// init/get, DevToolsChannel, VerifyDesk (with its static client operations, its repr)
void bind_desk(pybind11::module_& m, py::ModuleDocs& docs);

// The host's account context behind DeskAccount (bind_hub.cpp); GIL held.
std::shared_ptr<DeskAccount> desk_account_of(pybind11::object ctx);
// The host's hub (and configuration store, for the entries' user ids) behind DeskHub.
std::shared_ptr<DeskHub> desk_hub_of(pybind11::object hub, pybind11::object config);
// hub.get_account with the host's own id object; empty for a hub that is not
// the host's. GIL held to make; the lookup takes it itself.
DeskLookup desk_lookup_of(const std::shared_ptr<DeskHub>& hub, pybind11::object account_id);

}  // namespace sh::desk
