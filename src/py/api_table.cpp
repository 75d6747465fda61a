#include "py/api_table.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// The PyCFunction behind a callable: a pybind11 function, a method (an
// instancemethod around one) or a staticmethod. Null for anything else.
PyObject* builtin_of(PyObject* obj) {
    if (PyInstanceMethod_Check(obj)) obj = PyInstanceMethod_GET_FUNCTION(obj);
    if (Py_IS_TYPE(obj, &PyStaticMethod_Type)) {
        PyObject* f = PyObject_GetAttrString(obj, "__func__");
        if (!f) {
            PyErr_Clear();
            return nullptr;
        }
        Py_DECREF(f);  // the staticmethod keeps it alive
        obj = f;
    }
    return PyCFunction_Check(obj) ? obj : nullptr;
}

// Replaces a builtin's docstring and returns the first line of the old one
// (pybind11's own signature line). pybind11 allocates its docstring with
// malloc and frees it with free, so the replacement is allocated the same
// way. CPython reads a leading "name(sig)\n--\n\n" as __text_signature__.
std::string replace_builtin_doc(PyObject* fn, const char* doc, const std::string& signature) {
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
    const std::string old = def->ml_doc ? def->ml_doc : "";
    const std::string text = std::string(def->ml_name) + signature + "\n--\n\n" + doc;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // A function of our own static method table keeps its docstring in
    // static storage: nothing to free, and the copy lives as long as it.
    PyObject* self = reinterpret_cast<PyCFunctionObject*>(fn)->m_self;
    if (self && PyCapsule_CheckExact(self)) std::free(const_cast<char*>(def->ml_doc));
    def->ml_doc = copy;
    return old.substr(0, old.find('\n'));
}

// Applies one entry; returns pybind11's own signature line of a callable.
std::string apply_entry(pb::module_& m, const ApiEntry& e) {
    const std::string_view name = e.name;
    if (name.empty()) {
        m.doc() = e.doc;
        return {};
    }
    if (std::string_view(e.typed).starts_with("from ")) return {};  // its own module describes it
    pb::object obj = described_object(m, e.name);
    if (!obj) return {};
    if (PyObject* fn = builtin_of(obj.ptr())) return replace_builtin_doc(fn, e.doc, text_signature(e.typed));
    // Classes (heap types, ours and the exception classes) and properties
    // keep a writable __doc__; values such as str or dict do not take one.
    if (PyType_Check(obj.ptr()) || PyObject_TypeCheck(obj.ptr(), &PyProperty_Type)) obj.attr("__doc__") = e.doc;
    return {};
}

}  // namespace

void apply_api_table(pb::module_& m, std::span<const ApiEntry> table) {
    pb::list api, all;
    for (const ApiEntry& e : table) {
        std::string original;
        try {
            original = apply_entry(m, e);
        } catch (const pb::error_already_set&) {
            PyErr_Clear();  // the table test names the entry
        }
        api.append(pb::make_tuple(e.name, e.typed, e.doc, original));
        const std::string_view name = e.name;
        const bool top_level = !name.empty() && name.find('.') == std::string_view::npos;
        if (top_level && !name.starts_with('_') && pb::hasattr(m, e.name)) all.append(e.name);
    }
    m.attr("__api__") = pb::tuple(api);
    all.attr("sort")();
    m.attr("__all__") = all;
}

}  // namespace sh::py
