#pragma once
// The older way of describing a module's public face, kept for the modules
// not yet described at their definitions (py/module_docs.h is the way for
// new code): each module's table (in its bind_docs.cpp) names every public
// name with its typed signature and its docstring, and this toolkit applies
// it to the objects the module defined, after the module body. The same
// table is kept on the module as __api__, from which tools/stubs writes
// app/<module>.pyi.
//
//     PYBIND11_MODULE(name, m) {
//         const sh::py::ModuleApi module_api(m);   // first line: applies on leaving
//         ...
//
// An entry's name is "" (the module), "Name" or "Class.member". Its typed
// text is, by kind:
//     callable   "(self, key: str, n: int = 1) -> dict[str, Any]"
//     value      "dict[str, str]"  (a constant, a property, a class attribute)
//     class      ""  (its bases are read from the class itself)
//     re-export  "from app.proto_utils"
//     module     "module app.cardpool"
// From a callable's typed text the toolkit derives the text signature
// (text_signature in py/module_docs.h) that inspect.signature and help()
// read; parameters that the binding left unnamed are positional-only ("/")
// in the table.
//
// Applying never raises: a name the module lacks is skipped (the table test
// reports it, and every public name the table lacks), so a table out of step
// costs a docstring, never the import.
//
// Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/background.h"
#include "py/module_docs.h"
#include "py/repr_py.h"

namespace sh::py {

struct ApiEntry {
    const char* name;
    const char* typed;
    const char* doc;
};

// Applies the table to m: docstrings and text signatures, __api__ and
// __all__ (its public top-level names), and whatever the module's
// describe_module adds (its objects' repr).
void apply_api_table(pybind11::module_& m, std::span<const ApiEntry> table);

// Defined once per module, in its bind_docs.cpp: installs the module's
// extras and applies its table with apply_api_table.
void describe_module(pybind11::module_& m);

// Gives the module's class cls_name the repr of bind_repr (py/repr_py.h).
template <typename T, typename Fields>
void define_repr(pybind11::module_& m, const char* cls_name, Fields fields) {
    bind_repr<T>(m.attr(cls_name), fields);
}

// Gives the module's class cls_name the repr of bind_status_repr.
inline void define_status_repr(pybind11::module_& m, const char* cls_name, std::initializer_list<const char*> keys) {
    bind_status_repr(m.attr(cls_name), keys);
}

// Describes the module when the module body is left, so that the table finds
// every name the body defined; not when the body is left by an exception (the
// import fails anyway).
class ModuleApi {
public:
    explicit ModuleApi(pybind11::module_& m) : module_(m.ptr()), exceptions_(std::uncaught_exceptions()) {}
    ~ModuleApi() {
        if (std::uncaught_exceptions() > exceptions_) return;
        // A description is never worth a failed import; the table test
        // reports what went wrong.
        const bool described = bg::run_quietly([&] {
            auto m = pybind11::reinterpret_borrow<pybind11::module_>(module_);
            describe_module(m);
        });
        if (!described) PyErr_Clear();
    }
    ModuleApi(const ModuleApi&) = delete;
    ModuleApi& operator=(const ModuleApi&) = delete;

private:
    PyObject* module_;  // borrowed: the module outlives its own body
    int exceptions_;
};

}  // namespace sh::py
