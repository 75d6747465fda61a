#include "py/dict_shape_py.h"
#include "py/owned_py.h"

#include <stdexcept>

namespace pb = pybind11;

namespace sh::py {

namespace {

pb::object plain_dict(std::span<PyObject* const> keys, std::span<PyObject* const> values) {
    pb::object d = py::owned(PyDict_New());
    for (size_t i = 0; i < keys.size(); ++i)
        if (PyDict_SetItem(d.ptr(), keys[i], values[i]) < 0) throw pb::error_already_set();
    return d;
}

// Whether `d` holds exactly `keys` in their order with `values` (by identity):
// what an attribute write that meets a descriptor of the class would break.
bool holds_exactly(PyObject* d, std::span<PyObject* const> keys, std::span<PyObject* const> values) {
    if (PyDict_GET_SIZE(d) != static_cast<Py_ssize_t>(keys.size())) return false;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    for (size_t i = 0; PyDict_Next(d, &pos, &key, &value); ++i)
        if (value != values[i] || (key != keys[i] && PyUnicode_Compare(key, keys[i]) != 0)) return false;
    return true;
}

}  // namespace

PyObject* shared_key_dict(std::span<PyObject* const> keys, std::span<PyObject* const> values) {
    if (keys.size() != values.size()) throw std::invalid_argument("shared_key_dict: one value per key");
    constexpr size_t kSharedFrom = 11;
    if (keys.size() < kSharedFrom) return plain_dict(keys, values).release().ptr();
    for (PyObject* key : keys)
        if (!PyUnicode_CheckExact(key)) return plain_dict(keys, values).release().ptr();
    try {
        // A class of its own for each shape, so that no other shape's keys
        // share its table; the table outlives the class in the dicts that use it.
        const pb::object cls = py::owned(
            PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()N", "_record_shape", PyDict_New()));
        const pb::object instance = py::owned(PyObject_CallNoArgs(cls.ptr()));
        for (size_t i = 0; i < keys.size(); ++i)
            if (PyObject_SetAttr(instance.ptr(), keys[i], values[i]) < 0) throw pb::error_already_set();
        const pb::object attrs = py::owned(PyObject_GenericGetDict(instance.ptr(), nullptr));
        pb::object shape = py::owned(PyDict_Copy(attrs.ptr()));  // its own values; the key table shared
        if (holds_exactly(shape.ptr(), keys, values)) return shape.release().ptr();
    } catch (const pb::error_already_set&) {
        // a key the class would not take as an attribute: the ordinary dict below
    }
    return plain_dict(keys, values).release().ptr();
}

}  // namespace sh::py
