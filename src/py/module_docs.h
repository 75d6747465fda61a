#pragma once
// A module's public face, described where each name is defined: every public
// name gets its docstring and its typed text (the stub's signature or type)
// in the statement that defines it, and the module keeps what was described
// as __api__ (name, typed text, docstring, the binding's own signature line),
// from which tools/stubs writes app/<module>.pyi and test_module_api checks
// the face.
//
//     PYBIND11_MODULE(proto_utils, m) {
//         sh::py::ModuleDocs docs(m, "The module's docstring.");   // first line
//         docs.value(m, "APP_KEY", "str", "The gateway application key.") = app_key();
//         m.def("generate_sign", sign, "t"_a, "token"_a, "data"_a,
//               docs.fn("(t: str, token: str, data: str) -> str", "The gateway signature ..."));
//         pb::class_<Decoder>(m, "MessagePackDecoder", docs.cls("A MessagePack reader ..."))
//             .def(pb::init<pb::object>(), "data"_a, docs.fn("(self, data: bytes) -> None", "..."))
//             .def_property_readonly("pos", &Decoder::pos, docs.prop("int", "The next byte's index."));
//
// A typed text is, by kind:
//     callable   "(self, key: str, n: int = 1) -> dict[str, Any]"   (docs.fn)
//     value      "dict[str, str]"  (docs.prop for a property, docs.value for a constant)
//     class      none  (docs.cls; its bases are read from the class itself)
//     re-export  "from app.proto_utils"  (docs.reexport)
//     module     "module app.cardpool"  (docs.imported_module)
// A callable's docstring is written in CPython's "name(sig)\n--\n\ntext" form,
// sig being the typed text without its types ("(self, key, n=1)"), so that
// inspect.signature and help() read the parameters; parameters the binding
// left unnamed are positional-only ("/") in the typed text. While the module's
// body runs, pybind11's own signature lines are switched off (they would come
// before that form); undescribed names (private ones, properties' getters)
// therefore carry no generated text either.
//
// Entries are kept in the order of definition, which is the stub's order. The
// module's __all__ is its described public top-level names. Nothing here
// raises at import for a description out of step with the binding: a name
// that is described twice, or not at all, is test_module_api's to report.
//
// Thread rule: at module load, GIL held.
#include <pybind11/options.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <vector>

namespace sh::py {

class ModuleDocs;

// The description of a callable (a function, method, static method, __init__
// or a pybind11::cpp_function), given as its last extra.
struct CallableDoc {
    ModuleDocs* docs;
    const char* typed;
    const char* text;
    mutable std::string docstring;  // lives until pybind11 has copied it
};

// The description of a property (def_property, def_property_readonly,
// def_readonly): its type and docstring.
struct PropertyDoc {
    ModuleDocs* docs;
    const char* typed;
    const char* text;
    mutable bool recorded = false;  // pybind11 applies it to the getter and the setter
};

// The description of a class, given to pybind11::class_'s constructor.
struct ClassDoc {
    ModuleDocs* docs;
    const char* text;
};

// "(self, a: int, b: str = 'x') -> None" -> "(self, a, b='x')".
std::string text_signature(const std::string& typed);

// What the described name ("Name" or "Class.member") of module m is bound to;
// a member is read from its class's own dict, so that a static method or
// property is found as itself. Empty when missing.
pybind11::object described_object(pybind11::handle m, const std::string& name);

// Hidden as pybind11's own types are: it holds one, and each module has its own copy.
class [[gnu::visibility("hidden")]] ModuleDocs {
public:
    ModuleDocs(pybind11::module_ & m, const char* doc);
    // Installs __api__ and __all__ when the body is left normally (an import
    // that fails needs neither).
    ~ModuleDocs();
    ModuleDocs(const ModuleDocs&) = delete;
    ModuleDocs& operator=(const ModuleDocs&) = delete;

    CallableDoc fn(const char* typed, const char* text) { return {this, typed, text, {}}; }
    PropertyDoc prop(const char* typed, const char* text) { return {this, typed, text}; }
    ClassDoc cls(const char* text) { return {this, text}; }

    // owner.name (owner the module or a class) as a value of the given type:
    //     docs.value(m, "MODES", "tuple[str, ...]", "...") = modes;
    // (name must live to the end of the statement, as pybind11's attr wants.)
    pybind11::detail::str_attr_accessor value(pybind11::handle owner, const char* name, std::string typed,
                                              std::string text);
    // A name of another module, bound here as the same object (the stub
    // imports it from there).
    void reexport(const pybind11::module_& from, const char* name);
    // Another module, bound here as name (the stub imports it as that name).
    void imported_module(const char* name, const pybind11::module_& mod, const char* text);
    // The docstring of a class registered earlier than its place in the stub:
    // one that functions defined before it hand out, which pybind11 names in
    // their signatures only once it is registered. Elsewhere docs.cls.
    void describe_class(pybind11::handle cls, const char* text);
    // A class made elsewhere (an exception class of the error table, say),
    // bound here under name; its docstring is its own.
    void add_class(const char* name, pybind11::handle cls);
    // A function of a static PyMethodDef table (a fast-call function outside
    // pybind11): sets its docstring, which lives for the process as the
    // table does. Call before the table is added to the module.
    void fast_function(PyMethodDef & def, const char* typed, const char* text);

    // Used by the pybind11 attribute hooks below.
    void record_callable(pybind11::detail::function_record * r, const CallableDoc& d);
    void record_property(pybind11::detail::function_record * r, const PropertyDoc& d);
    void record_class(pybind11::detail::type_record * r, const ClassDoc& d);

private:
    // A callable's binding signature line and a property's name are read
    // once the module is complete; every other entry is complete when made.
    enum class Kind { plain, callable, property };
    struct Entry {
        Kind kind;
        std::string name, typed, doc, original;
        PyObject* scope = nullptr;     // a property's class (borrowed), until its name is found
        const void* record = nullptr;  // a property's getter (or setter), to find its name by
    };
    void add(Kind kind, std::string name, std::string typed, std::string doc, std::string original = {});
    void install();
    void name_property(Entry & e) const;

    PyObject* module_;  // borrowed: the module outlives its own body
    pybind11::options options_;
    std::vector<Entry> entries_;
    int exceptions_;
};

}  // namespace sh::py

namespace pybind11::detail {

template <>
struct process_attribute<sh::py::CallableDoc> : process_attribute_default<sh::py::CallableDoc> {
    static void init(const sh::py::CallableDoc& d, function_record* r) { d.docs->record_callable(r, d); }
};

template <>
struct process_attribute<sh::py::PropertyDoc> : process_attribute_default<sh::py::PropertyDoc> {
    static void init(const sh::py::PropertyDoc& d, function_record* r) { d.docs->record_property(r, d); }
};

template <>
struct process_attribute<sh::py::ClassDoc> : process_attribute_default<sh::py::ClassDoc> {
    static void init(const sh::py::ClassDoc& d, type_record* r) { d.docs->record_class(r, d); }
};

}  // namespace pybind11::detail
