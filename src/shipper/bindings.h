#pragma once
// The parts of app.shipper, one bind_* file each; module.cpp calls them in
// this order, which is the order of the stub. Each public name is described
// where it is defined (py/module_docs.h). Thread rule: at module load, GIL held; the helpers below with
// the GIL held too, unless they say otherwise.
#include <pybind11/pybind11.h>

#include <memory>

#include "ports/order_receiver.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"
#include "shipper/neighbours.h"
#include "shipper/shipper.h"

namespace sh::ship {

// The Shipper's Python class, with the port the live client takes it by as
// its registered base (so the client can call the core object directly).
using ShipperClass = pybind11::class_<Shipper, ports::OrderReceiver, std::shared_ptr<Shipper>>;

void bind_constants(pybind11::module_& m, py::ModuleDocs& docs);  // the fixed vocabulary, the imports, _render_vars
void bind_neighbours(pybind11::module_& m);                       // _get_lister_safe, _get_apis_safe
void bind_shipper(ShipperClass& cls, py::ModuleDocs& docs);       // construction, attributes and attachments
void bind_events(ShipperClass& cls, py::ModuleDocs& docs);        // account lookups, order events, the review hand-off
void bind_identify(ShipperClass& cls);                            // item identification
void bind_delivery(ShipperClass& cls, py::ModuleDocs& docs);      // plan, content, image, hold and the rule test
void bind_platform(ShipperClass& cls);                            // order resolution and the platform's confirmation

// A core text that may be missing, as str or None.
inline pybind11::object text_or_none(const std::optional<std::string>& text) {
    return text ? pybind11::object(py::py_text(*text)) : pybind11::none();
}

// ---- bind_neighbours.cpp
// The lister and the reviewer, found by importing app.lister / app.reviewer
// at every use (any thread; takes the GIL for the lookup).
Neighbours python_neighbours();
// app.lister.get_lister() now, or None (the import or the call failed).
pybind11::object lister_object();
pybind11::object apis_object(const std::shared_ptr<market::MarketApis>& apis);

// ---- bind_callables.cpp: the host's senders and providers
// The live client's own send_text / send_image / get_user_item / buyer_id_of
// (its bound methods) become direct calls through its chat port, holding
// the client weakly; any other callable is called with the GIL taken.
SendText send_text_of(pybind11::object fn);
SendImage send_image_of(pybind11::object fn);  // None: an empty function
UserItemProvider user_item_provider_of(pybind11::object fn);
BuyerProvider buyer_provider_of(pybind11::object fn);
// The host object behind each: the callable given, a fresh bound method of
// the client for a direct one (None once the client is gone), else None.
pybind11::object send_text_object(const SendText& fn);
pybind11::object send_image_object(const SendImage& fn);
pybind11::object user_item_provider_object(const UserItemProvider& fn);
pybind11::object buyer_provider_object(const BuyerProvider& fn);

}  // namespace sh::ship
