// app.account_hub: classify_issue, the hint lists and AccountContext.
#include <pybind11/stl.h>

#include "account_hub/account_issue.h"
#include "account_hub/bindings.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/runtime_state_py.h"

namespace sh::hub {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

void bind_issue(pb::module_& m) {
    pb::list risk, cookie;
    for (auto hint : RISK_HINTS) risk.append(py::py_text(hint));
    for (auto hint : COOKIE_HINTS) cookie.append(py::py_text(hint));
    m.attr("_RISK_HINTS") = risk;
    m.attr("_COOKIE_HINTS") = cookie;
    m.def(
        "classify_issue",
        [](pb::object snap, pb::object running) {
            if (!pb::isinstance<pb::dict>(snap)) throw pb::type_error("classify_issue needs a dict as snap");
            const Json record = py::from_py(snap);
            const bool is_running = py::truth(running);
            return py::to_py(classify_issue(record, is_running));
        },
        "snap"_a, "running"_a);
}

void bind_context(ContextClass& cls) {
    cls.def_property_readonly("account_id", [](const AccountContext& c) { return c.account_id(); })
        .def_property("name", nogil(&AccountContext::name),
                      [](AccountContext& c, pb::handle v) {
                          std::string name = py::text(v);
                          without_gil([&] { c.set_name(std::move(name)); });
                      })
        .def_property_readonly("client", [](const AccountContext& c) { return c.client(); })
        .def_property_readonly("shipper", [](const AccountContext& c) { return c.shipper(); })
        .def_property_readonly("state",
                               [](const AccountContext& c) -> pb::object {
                                   auto host = std::dynamic_pointer_cast<py::PyRuntimeState>(c.state());
                                   return host ? host->object() : pb::none();
                               })
        .def_property("cookie", nogil(&AccountContext::cookie),
                      [](AccountContext& c, pb::handle v) {
                          std::string cookie = py::text_if_true(v);
                          without_gil([&] { c.set_cookie(std::move(cookie)); });
                      })
        .def_property_readonly("running", &AccountContext::running)
        .def_property_readonly("_retired", nogil(&AccountContext::retired))
        .def("status", [](const AccountContext& c) { return py::to_py(without_gil([&] { return c.status(); })); })
        .def("start", nogil(&AccountContext::start))
        .def("stop", nogil(&AccountContext::stop))
        .def("restart", nogil(&AccountContext::restart));
}

}  // namespace sh::hub
