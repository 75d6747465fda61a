#pragma once
// Core text handed to a host service as str: UTF-8 with encoded surrogates
// carried through, the inverse of str_utf8.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include <string_view>

namespace sh::py {

inline pybind11::object py_text(std::string_view text) {
    PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (!o) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(o);
}

}  // namespace sh::py
