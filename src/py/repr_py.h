#pragma once
// The repr of the modules' main objects: "<ClassName fields>", naming what
// identifies the object and never a secret.
//
//     sh::py::bind_repr<Client>(cls, [](const Client& c) { return "account_id=" + repr_text(c.id()); },
//                               docs.fn("(self) -> str", "Names the client (account id); never a cookie."));
//
// Thread rule: at module load, GIL held; a repr runs wherever the host asks
// for it, with the GIL.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "py/nogil.h"

namespace sh::py {

// A text as Python's repr() writes a str: 'abc', quotes and what is not
// printable escaped (base's py_repr_str).
std::string repr_text(std::string_view s);

inline const char* repr_bool(bool b) { return b ? "True" : "False"; }

// Gives cls the repr "<ClassName fields>", where fields(const T&) is the text
// that names the object ("account_id='a1' running=True"); it runs without the
// GIL, so it may take the object's locks. extra: the method's description.
template <typename T, typename Fields, typename... Extra>
void bind_repr(pybind11::handle cls, Fields fields, const Extra&... extra) {
    const std::string name = cls.attr("__name__").cast<std::string>();
    pybind11::setattr(cls, "__repr__",
                      pybind11::cpp_function(
                          [name, fields](const T& obj) {
                              const std::string body = without_gil([&] { return std::string(fields(obj)); });
                              return "<" + name + (body.empty() ? "" : " " + body) + ">";
                          },
                          pybind11::name("__repr__"), pybind11::is_method(cls), extra...));
}

// "<ClassName key=value ...>" from the named keys of the object's own
// status() record, for a class whose C++ object the binding keeps to itself.
std::string status_repr(pybind11::handle self, const std::string& cls_name, const std::vector<std::string>& keys);

// The repr of status_repr for cls. Only keys that name no secret belong here.
template <typename... Extra>
void bind_status_repr(pybind11::handle cls, std::initializer_list<const char*> keys, const Extra&... extra) {
    const std::string name = cls.attr("__name__").cast<std::string>();
    std::vector<std::string> names(keys.begin(), keys.end());
    pybind11::setattr(
        cls, "__repr__",
        pybind11::cpp_function([name, names](pybind11::object self) { return status_repr(self, name, names); },
                               pybind11::name("__repr__"), pybind11::is_method(cls), extra...));
}

}  // namespace sh::py
