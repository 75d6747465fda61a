#pragma once
// A new reference from the C API, taken over: null (the call failed and set
// the host's error) raises that error as error_already_set.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

namespace sh::py {

inline PyObject* checked(PyObject* o) {
    if (!o) throw pybind11::error_already_set();
    return o;
}

inline pybind11::object owned(PyObject* o) { return pybind11::reinterpret_steal<pybind11::object>(checked(o)); }

}  // namespace sh::py
