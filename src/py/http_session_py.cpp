/*
 * Exposes the core's HTTP session and its cookie jar to Python. Calls into the core run with the
 * GIL released and yield plain C++ values; Python objects are built from them only after the GIL
 * is back. Python gets the headers as a fresh dict, so changing that dict does not touch the
 * session, while the cookies property refers to the session's own jar.
 */
#include "py/http_session_py.h"

#include <memory>

#include "net/http_session.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace sh::py {

namespace pb = pybind11;
using namespace pybind11::literals;
using net::CookieJar;
using net::HttpSession;

namespace {

// Needs the GIL, so callers wrap only the fetching of the fields in without_gil. Should a name
// occur twice, the later value replaces the earlier one.
pb::dict to_dict(const net::Fields& fields) {
    pb::dict out;
    for (const auto& [name, value] : fields) out[py_text(name)] = py_text(value);
    return out;
}

}  // namespace

void bind_http_session(pb::module_& m, ModuleDocs& docs) {
    // The jar is registered first, so that the session's cookies property
    // names it, and described after the session, in the stub's order.
    pb::class_<CookieJar> jar(m, "CookieJar");
    // The shared_ptr holder lets Python and core code own the same session together.
    pb::class_<HttpSession, std::shared_ptr<HttpSession>> session(
        m, "HttpSession", docs.cls("A persistent HTTP session: default headers, cookie jar, reused connections."));

    // The cookies getter returns a reference into the session; reference_internal keeps the
    // session alive for as long as Python holds the jar object.
    session
        .def_property_readonly(
            "headers", [](const HttpSession& s) { return to_dict(without_gil([&] { return s.default_headers(); })); },
            docs.prop("dict[str, str]", "A copy of the headers sent with every request."))
        .def_property_readonly(
            "cookies", [](HttpSession& s) -> CookieJar& { return s.cookies(); },
            pb::return_value_policy::reference_internal,
            docs.prop("CookieJar", "The session's cookie jar (live: it changes as responses set cookies)."));

    docs.describe_class(jar,
                        "The session's cookies: one per (domain, path, name); a lookup by name gives the most "
                        "recently set one.");
    jar.def(
           "get",
           [](const CookieJar& jar, const std::string& name, pb::object default_value) -> pb::object {
               const auto v = without_gil([&] { return jar.get(name); });
               // The default goes back as the very object the caller passed, with no conversion,
               // so it need not be a str.
               if (!v) return default_value;
               return py_text(*v);
           },
           "name"_a, "default"_a = pb::none(),
           docs.fn("(self, name: str, default: str | None = None) -> str | None",
                   "The value of the cookie called name, or default when the jar has none."))
        .def("set", nogil(&CookieJar::set), "name"_a, "value"_a, "domain"_a = "", "path"_a = "/",
             docs.fn("(self, name: str, value: str, domain: str = '', path: str = '/') -> None",
                     "Sets a cookie without expiry; an empty domain means the marketplace's cookie domain."))
        .def("clear", nogil(&CookieJar::clear), docs.fn("(self) -> None", "Removes every cookie."))
        .def(
            "get_dict", [](const CookieJar& jar) { return to_dict(without_gil([&] { return jar.flatten(); })); },
            docs.fn("(self) -> dict[str, str]", "The cookies as one name -> value map (latest wins)."))
        .def("__len__", nogil(&CookieJar::size))
        .def("__contains__",
             [](const CookieJar& jar, const std::string& name) {
                 // Tests for presence, not content: a cookie whose value is empty still counts as
                 // contained.
                 return without_gil([&] { return jar.get(name).has_value(); });
             })
        .def("__getitem__", [](const CookieJar& jar, const std::string& name) {
            const auto v = without_gil([&] { return jar.get(name); });
            // Unlike get, indexing has no default, so an absent name becomes a Python KeyError
            // carrying that name.
            if (!v) throw pb::key_error(name);
            // Returned as std::string, which the caster in py/host_text_py.h turns into a str by
            // the same rule as py_text.
            return *v;
        });
}

}  // namespace sh::py
