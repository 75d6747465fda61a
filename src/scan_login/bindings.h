#pragma once
// The parts of app.scan_login, one bind_* file each; module.cpp calls them in
// this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include "py/module_docs.h"

namespace sh::scan {

void bind_manager(pybind11::module_& m, py::ModuleDocs& docs);  // QRLoginManager and its repr
void bind_functions(pybind11::module_& m);                      // _serialize_cookies, _render_qr_png_b64

}  // namespace sh::scan
