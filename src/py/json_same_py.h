#pragma once
// json_same between a Python value and a Json, without converting the Python
// side: the answer is that of json_same(from_py(obj), value). Any doubt (a
// key that is not a str, a Python error on the way) answers false, which only
// sends the caller down the converting path.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include "base/json.h"

namespace sh::py {

// GIL held.
bool py_same_json(pybind11::handle obj, const Json& value, int depth = 0);

}  // namespace sh::py
