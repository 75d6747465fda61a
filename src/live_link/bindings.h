#pragma once
// The parts of app.live_link, one bind_* file each; module.cpp calls them in
// this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "live_link/divuzi_didova.h"
#include "ports/chat_port.h"
#include "py/args.h"
#include "py/json_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"

namespace sh::live {

using Client = std::shared_ptr<DivuziDidova>;
// The client's Python class, with the port other deliverables reach it by
// (ports::ChatPort) as its registered base: the shipper recognises the
// client's own bound methods by it and calls them in C++.
using ClientClass = pybind11::class_<DivuziDidova, ports::ChatPort, Client>;

// construction, attributes, loop thread and flags
void bind_client(pybind11::module_& m, ClientClass& cls, py::ModuleDocs& docs);
void bind_operations(ClientClass& cls, py::ModuleDocs& docs);  // start, stop, cookies, dispatch
void bind_buyers(ClientClass& cls, py::ModuleDocs& docs);      // buyers, conversations, their items
void bind_sending(ClientClass& cls, py::ModuleDocs& docs);     // texts and images
void bind_replies(ClientClass& cls, py::ModuleDocs& docs);     // the reply pipeline and the admin dry runs

}  // namespace sh::live
