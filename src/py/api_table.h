#pragma once
// The one description of a module's public face: each module's table (in its
// bind_docs.cpp) names every public name with its typed signature and its
// docstring, and this toolkit applies it to the objects the module defined.
// The same table is kept on the module as __api__, from which tools/stubs
// writes app/<module>.pyi, so docstrings, text signatures and stubs come from
// one source.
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
// From a callable's typed text the toolkit derives the text signature
// ("(self, key, n=1)") that inspect.signature and help() read; parameters that
// the binding left unnamed are positional-only ("/") in the table.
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
#include "py/nogil.h"

namespace sh::py {

struct ApiEntry {
    const char* name;
    const char* typed;
    const char* doc;
};

// "(self, a: int, b: str = 'x') -> None" -> "(self, a, b='x')".
std::string text_signature(const std::string& typed);

// Applies the table to m: docstrings and text signatures, __api__ and
// __all__ (its public top-level names), and whatever the module's
// describe_module adds (its objects' repr).
void apply_api_table(pybind11::module_& m, std::span<const ApiEntry> table);

// Defined once per module, in its bind_docs.cpp: installs the module's
// extras and applies its table with apply_api_table.
void describe_module(pybind11::module_& m);

// A text as Python's repr() writes a str: 'abc', quotes and what is not
// printable escaped (base's py_repr_str).
std::string repr_text(std::string_view s);

// Gives the module's class cls_name the repr "<cls_name fields>", where
// fields(const T&) is the text that names the object ("account_id='a1'
// running=True"); it runs without the GIL, so it may take the object's locks.
// It names what identifies the object and never a secret.
template <typename T, typename Fields>
void define_repr(pybind11::module_& m, const char* cls_name, Fields fields) {
    pybind11::object cls = m.attr(cls_name);
    const std::string name = cls_name;
    pybind11::setattr(cls, "__repr__",
                      pybind11::cpp_function(
                          [name, fields](const T& obj) {
                              const std::string body = without_gil([&] { return std::string(fields(obj)); });
                              return "<" + name + (body.empty() ? "" : " " + body) + ">";
                          },
                          pybind11::name("__repr__"), pybind11::is_method(cls)));
}

inline const char* repr_bool(bool b) { return b ? "True" : "False"; }

// The repr "<cls_name key=value ...>" from the named keys of the object's own
// status() record, for a class whose C++ object the binding keeps to itself.
// Only keys that name no secret belong here.
void define_status_repr(pybind11::module_& m, const char* cls_name, std::initializer_list<const char*> keys);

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
