#include "py/http_session_py.h"

#include <memory>

#include "net/http_session.h"
#include "py/json_py.h"

namespace sh::py {

namespace pb = pybind11;
using namespace pybind11::literals;
using net::CookieJar;
using net::HttpSession;

namespace {

pb::dict to_dict(const net::Fields& fields) {
    pb::dict out;
    for (const auto& [name, value] : fields) out[pb::str(name)] = pb::str(value);
    return out;
}

using Release = pb::call_guard<pb::gil_scoped_release>;

}  // namespace

void bind_http_session(pb::module_& m) {
    pb::class_<CookieJar>(m, "CookieJar",
                          "The session's cookies: one per (domain, path, name); a lookup by name gives the most "
                          "recently set one.")
        .def(
            "get",
            [](const CookieJar& jar, const std::string& name, pb::object default_value) -> pb::object {
                std::optional<std::string> v;
                {
                    pb::gil_scoped_release release;
                    v = jar.get(name);
                }
                if (!v) return default_value;
                return pb::str(*v);
            },
            "name"_a, "default"_a = pb::none())
        .def("set", &CookieJar::set, "name"_a, "value"_a, "domain"_a = "", "path"_a = "/", Release())
        .def("clear", &CookieJar::clear, Release())
        .def("get_dict", [](const CookieJar& jar) {
            net::Fields flat;
            {
                pb::gil_scoped_release release;
                flat = jar.flatten();
            }
            return to_dict(flat);
        })
        .def("__len__", &CookieJar::size, Release())
        .def("__contains__", [](const CookieJar& jar, const std::string& name) { return jar.get(name).has_value(); },
             Release())
        .def("__getitem__", [](const CookieJar& jar, const std::string& name) {
            std::optional<std::string> v;
            {
                pb::gil_scoped_release release;
                v = jar.get(name);
            }
            if (!v) throw pb::key_error(name);
            return *v;
        });

    pb::class_<HttpSession, std::shared_ptr<HttpSession>>(m, "HttpSession",
                                                          "A persistent HTTP session: default headers, cookie jar, "
                                                          "reused connections.")
        .def_property_readonly("headers",
                               [](const HttpSession& s) {
                                   net::Fields headers;
                                   {
                                       pb::gil_scoped_release release;
                                       headers = s.default_headers();
                                   }
                                   return to_dict(headers);
                               })
        .def_property_readonly(
            "cookies", [](HttpSession& s) -> CookieJar& { return s.cookies(); }, pb::return_value_policy::reference_internal);
}

}  // namespace sh::py
