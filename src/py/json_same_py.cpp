/*
 * Compares a Python value with a Json in place, so that equal records need no conversion.
 * py_same_json picks the comparison by Python type, and same_dict and same_sequence call it again
 * for their items with the depth raised by one. Python errors met on the way are cleared and count
 * as a difference, so none is left pending for the caller.
 */
#include "py/json_same_py.h"

#include <cstring>

#include "base/background.h"
#include "base/json_same.h"
#include "py/host_text_py.h"
#include "py/json_py.h"

namespace sh::py {

namespace {

bool same_text(PyObject* s, const std::string& text) {
    Py_ssize_t n = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(s, &n))
        return static_cast<size_t>(n) == text.size() && std::memcmp(utf8, text.data(), text.size()) == 0;
    // A str with a lone surrogate has no UTF-8 form and lands here; it is compared through
    // core_text, the conversion from_py uses for text.
    PyErr_Clear();
    bool same = false;
    if (!bg::run_quietly([&] { same = core_text(s) == text; })) PyErr_Clear();
    return same;
}

bool same_int(PyObject* obj, const Json& value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (!overflow) {
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        // The type test keeps 5 apart from 5.0, which == alone would call equal. is_number_integer
        // also accepts unsigned values, so a 5 stored either way matches.
        return value.is_number_integer() && value == Json(static_cast<std::int64_t>(v));
    }
    if (overflow > 0) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(obj);
        if (!PyErr_Occurred()) return value.is_number_integer() && value == Json(static_cast<std::uint64_t>(u));
        PyErr_Clear();
    }
    // Beyond 64 bits the value travels as a float (or fails to convert at all).
    const double d = PyLong_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return value.is_number_float() && json_same_float(d, value.get<double>());
}

// Equal sizes and distinct str keys make one direction enough: once each key of the dict is found
// in value, no member of value can be left over.
bool same_dict(PyObject* obj, const Json& value, int depth) {
    if (!value.is_object() || static_cast<size_t>(PyDict_GET_SIZE(obj)) != value.size()) return false;
    PyObject *key, *item;
    Py_ssize_t pos = 0;
    auto in_order = value.begin();
    while (PyDict_Next(obj, &pos, &key, &item)) {
        if (!PyUnicode_Check(key)) return false;
        Py_ssize_t n = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &n);
        if (!utf8) {
            PyErr_Clear();
            return false;
        }
        const std::string_view k(utf8, static_cast<size_t>(n));
        const Json* member = nullptr;
        // While both sides have the same key order, the cursor finds each member without a search.
        // For a, b, c against a, c, b the cursor serves a, is dropped at b, and b and c are found
        // by name; a different order alone is no difference.
        if (in_order != value.end() && in_order.key() == k) {
            member = &in_order.value();
            ++in_order;
        } else {
            in_order = value.end();  // out of step: look the rest up by name
            const auto found = value.find(k);
            if (found == value.end()) return false;
            member = &*found;
        }
        if (!py_same_json(item, *member, depth + 1)) return false;
    }
    return true;
}

// Lists and tuples both match an array, as from_py turns both into one.
bool same_sequence(PyObject* obj, const Json& value, int depth) {
    const bool list = PyList_Check(obj);
    const Py_ssize_t n = list ? PyList_GET_SIZE(obj) : PyTuple_GET_SIZE(obj);
    if (!value.is_array() || static_cast<size_t>(n) != value.size()) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = list ? PyList_GET_ITEM(obj, i) : PyTuple_GET_ITEM(obj, i);
        if (!py_same_json(item, value[static_cast<size_t>(i)], depth + 1)) return false;
    }
    return true;
}

}  // namespace

bool py_same_json(pybind11::handle handle, const Json& value, int depth) {
    // from_py throws at this depth; here the answer is just false.
    if (depth > kMaxJsonDepth) return false;
    PyObject* obj = handle.ptr();
    if (obj == Py_None) return value.is_null();
    if (PyBool_Check(obj)) return value.is_boolean() && value.get<bool>() == (obj == Py_True);
    if (PyLong_Check(obj)) return same_int(obj, value);
    if (PyFloat_Check(obj))
        return value.is_number_float() && json_same_float(PyFloat_AS_DOUBLE(obj), value.get<double>());
    if (PyUnicode_Check(obj)) return value.is_string() && same_text(obj, value.get_ref<const std::string&>());
    if (PyDict_Check(obj)) return same_dict(obj, value, depth);
    if (PyList_Check(obj) || PyTuple_Check(obj)) return same_sequence(obj, value, depth);
    // Anything else (bytes, objects read by their str()): compare what it converts to.
    bool same = false;
    // Passing depth on makes from_py count nesting from the outermost value, not from this one. If
    // the conversion fails, same is still false.
    if (!bg::run_quietly([&] { same = json_same(from_py(handle, depth), value); })) PyErr_Clear();
    return same;
}

}  // namespace sh::py
