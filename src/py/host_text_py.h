#pragma once
// The toolkit's one rule for text between the host and the core: the core
// holds a str as UTF-8 with a lone surrogate encoded as its own three bytes
// (the host's "surrogatepass"), so whatever text came in goes back out as the
// same str.
//
// The whole text API of the boundary is here:
//   py_text(core text)   out: the str of a core text;
//   core_text(str)       in: the core text of a str (the caller checked it is one);
//   text(value)          in: str(value) of any host value, as the host's str() reads it;
//   opt_text(value)      in: a text that may be missing (None is the empty text);
//   set_error            a host exception whose message is a core text.
// The std::string caster below applies the rule to every text that a binding
// takes or returns (also inside lists, tuples, dicts and optionals, and the
// arguments of host calls), and the std::string_view caster to every view
// returned. The build includes this header first in every file of src/py and
// of the modules, so each translation unit sees the same caster.
//
// Thread rule: GIL held (text() may run the host's __str__ and raises what it
// raises, as error_already_set).
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "base/utf8_units.h"

namespace sh::py {

// The str is made once in its final width (base/utf8_units.h): the host's decoder
// starts narrow and widens and shrinks it as it meets wider characters, which
// costs a copy of most of a non-ASCII text. A text of one byte is the host's
// shared str of that character; text that is not well-formed (an encoded lone
// surrogate) is the host's decoder's under the rule.
inline pybind11::object py_text(std::string_view text) {
    if (text.size() > 1) {
        const Utf8Measure m = utf8_measure(text);
        PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(m.count), static_cast<Py_UCS4>(m.widest));
        if (!s) throw pybind11::error_already_set();
        bool made;
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND: made = utf8_widen(text, m, PyUnicode_1BYTE_DATA(s)); break;
            case PyUnicode_2BYTE_KIND: made = utf8_widen(text, m, PyUnicode_2BYTE_DATA(s)); break;
            default: made = utf8_widen(text, m, PyUnicode_4BYTE_DATA(s)); break;
        }
        if (made) return pybind11::reinterpret_steal<pybind11::object>(s);
        Py_DECREF(s);
    }
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (!s) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(s);
}

// The core's text of a str (which the caller has checked is one).
inline std::string core_text(pybind11::handle text) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return std::string(utf8, size);
    PyErr_Clear();  // a lone surrogate: the cached UTF-8 form refuses it
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (!encoded) throw pybind11::error_already_set();
    std::string out(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded));
    Py_DECREF(encoded);
    return out;
}

// str(value): a str (or a subclass) as it is, any other value by its str().
inline std::string text(pybind11::handle value) {
    if (PyUnicode_Check(value.ptr())) return core_text(value);
    PyObject* shown = PyObject_Str(value.ptr());
    if (!shown) throw pybind11::error_already_set();
    const auto held = pybind11::reinterpret_steal<pybind11::object>(shown);
    return core_text(held);
}

// A text or none: None is the empty text, anything else str(value).
inline std::string opt_text(pybind11::handle value) { return value.is_none() ? std::string() : text(value); }

// A host exception of `type` whose message is the core's text.
inline void set_error(PyObject* type, std::string_view message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "surrogatepass");
    if (!text) return;  // the decoding error stands in its place
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

}  // namespace sh::py

namespace pybind11::detail {

// pybind11's own std::string caster decodes strictly and raises on a lone
// surrogate; bytes and bytearray still load as their bytes.
template <>
struct type_caster<std::string> {
    bool load(handle src, bool) {
        if (!src) return false;
        if (PyUnicode_Check(src.ptr())) {
            value = sh::py::core_text(src);
            return true;
        }
        if (PyBytes_Check(src.ptr())) {
            value.assign(PyBytes_AS_STRING(src.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(src.ptr())));
            return true;
        }
        if (PyByteArray_Check(src.ptr())) {
            value.assign(PyByteArray_AS_STRING(src.ptr()), static_cast<size_t>(PyByteArray_GET_SIZE(src.ptr())));
            return true;
        }
        return false;
    }

    static handle cast(const std::string& src, return_value_policy, handle) { return sh::py::py_text(src).release(); }

    PYBIND11_TYPE_CASTER(std::string, const_name(PYBIND11_STRING_NAME));
};

// A std::string_view result goes out the same way. As an argument it stays
// pybind11's: a view needs the str's own UTF-8, which a lone surrogate lacks.
template <>
struct type_caster<std::string_view> : string_caster<std::string_view, true> {
    static handle cast(std::string_view src, return_value_policy, handle) { return sh::py::py_text(src).release(); }
};

}  // namespace pybind11::detail
