#pragma once
// The one set of argument readers for bindings: how a host value becomes a
// core truth, number or text (text() and opt_text() are the text API's,
// py/host_text_py.h, included here for the callers). Each reader behaves as
// the host's own builtin does (str(), bool(), float()) and, when the host's
// object raises, raises that very exception (never a SystemError from an
// error left pending).
//
// Thread rule: GIL held (they may run the host's __str__/__bool__/__float__).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>

#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/owned_py.h"

namespace sh::py {

// bool(obj), with the host's own __bool__/__len__ rules.
inline bool truth(pybind11::handle obj) {
    const int t = PyObject_IsTrue(obj.ptr());
    if (t < 0) throw pybind11::error_already_set();
    return t != 0;
}

// A text where None and every other false-like value (0, "", []) mean none
// (the host's `str(v) if v else ""`); text() and opt_text() are the
// toolkit's text API (py/host_text_py.h).
inline std::string text_if_true(pybind11::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return core_text(obj);
    return truth(obj) ? text(obj) : std::string();
}

// A slice bound as seq[:obj] reads it: None is no bound (INT64_MAX), an
// integer (or what has __index__) is itself, a big one clipped; anything
// else (a float, a text) raises the host's TypeError.
inline std::int64_t slice_bound(pybind11::handle obj) {
    if (obj.is_none()) return std::numeric_limits<std::int64_t>::max();
    if (!PyIndex_Check(obj.ptr())) {
        PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None or have an __index__ method");
        throw pybind11::error_already_set();
    }
    const Py_ssize_t v = PyNumber_AsSsize_t(obj.ptr(), nullptr);
    if (v == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
    return v;
}

// float(obj) as the host computes it.
inline double number(pybind11::handle obj) { return PyFloat_AS_DOUBLE(owned(PyNumber_Float(obj.ptr())).ptr()); }

// float(obj), or float(fallback) when float(obj) raises TypeError or
// ValueError (the host's `try: float(v) except (TypeError, ValueError)`).
inline double number_or(pybind11::handle obj, pybind11::handle fallback) {
    PyObject* f = PyNumber_Float(obj.ptr());
    if (!f) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            throw pybind11::error_already_set();
        PyErr_Clear();
        return number(fallback);
    }
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return v;
}

}  // namespace sh::py
