// app.account_hub: classify_issue, the hint lists and AccountContext.
#include <pybind11/stl.h>

#include "account_hub/account_issue.h"
#include "account_hub/bindings.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/repr_py.h"
#include "py/runtime_state_py.h"

namespace sh::hub {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

// Publishes the hint lists and classify_issue on the module. The lists are fresh Python copies
// made once while the module is set up; classify_issue goes on reading the constexpr arrays, so a
// host that changes a list does not change the classification.
void bind_issue(pb::module_& m, py::ModuleDocs& docs) {
    pb::list risk, cookie;
    for (auto hint : RISK_HINTS) risk.append(py::py_text(hint));
    for (auto hint : COOKIE_HINTS) cookie.append(py::py_text(hint));
    m.attr("_RISK_HINTS") = risk;
    m.attr("_COOKIE_HINTS") = cookie;
    m.def(
        "classify_issue",
        [](pb::object snap, pb::object running) {
            // Checked here although the core refuses non-objects too: the core throws
            // std::invalid_argument, which pybind11 turns into ValueError, while callers are
            // promised TypeError.
            if (!pb::isinstance<pb::dict>(snap)) throw pb::type_error("classify_issue needs a dict as snap");
            const Json record = py::from_py(snap);
            // Any Python object is accepted as the flag, so its truth value is taken. That may run
            // the object's own __bool__ and therefore needs the GIL, which this binding keeps
            // throughout; the core function takes no lock.
            const bool is_running = py::truth(running);
            return py::to_py(classify_issue(record, is_running));
        },
        "snap"_a, "running"_a,
        docs.fn("(snap: dict[str, Any], running: object) -> app._records.AccountIssue",
                "What the user has to do about an account, from its status record: {\"kind\": \"\" | \"risk\" | "
                "\"cookie\" | \"conn\", \"text\": what to show}. Raises TypeError when snap is not a dict."));
}

// Adds the members to a class object the caller has already made. Getters that go through nogil,
// and the setters, reach the context with the GIL released; arguments are turned into C++ strings
// before the release and results into Python objects after it.
void bind_context(ContextClass& cls, py::ModuleDocs& docs) {
    cls.def_property_readonly(
           "account_id", [](const AccountContext& c) { return c.account_id(); },
           docs.prop("str", "The slot's account id (fixed)."))
        .def_property(
            "name", nogil(&AccountContext::name),
            [](AccountContext& c, pb::handle v) {
                // Copied into an owned string first, because the Python object behind the handle
                // may only be touched while the GIL is held.
                std::string name = py::text(v);
                without_gil([&] { c.set_name(std::move(name)); });
            },
            docs.prop("str", "The account's display name (settable)."))
        .def_property_readonly(
            "client", [](const AccountContext& c) { return c.client(); },
            docs.prop("app.live_link.DivuziDidova", "The account's live messaging client."))
        .def_property_readonly(
            "shipper", [](const AccountContext& c) { return c.shipper(); },
            docs.prop("app.shipper.Shipper", "The account's shipper."))
        .def_property_readonly(
            "state",
            [](const AccountContext& c) -> pb::object {
                // The context knows its state only through the host::RuntimeState interface. The
                // cast finds the wrapper that carries a Python object; for another implementation,
                // or no state at all, it yields a null pointer and the property reads None.
                auto host = std::dynamic_pointer_cast<py::PyRuntimeState>(c.state());
                return host ? host->object() : pb::none();
            },
            docs.prop("app._host.RuntimeState | None",
                      "The account's runtime state, the host's object (None when not the host's)."))
        .def_property(
            "cookie", nogil(&AccountContext::cookie),
            [](AccountContext& c, pb::handle v) {
                // Unlike the name, a false value such as None is accepted here and becomes the
                // empty text, which clears the cookie.
                std::string cookie = py::text_if_true(v);
                without_gil([&] { c.set_cookie(std::move(cookie)); });
            },
            docs.prop(
                "str",
                "The account's cookie text (a secret: never log it); setting it stores it, a false value stores \"\"."))
        .def_property_readonly(
            "running", &AccountContext::running,
            docs.prop("bool",
                      "True after start() (even when the client cannot start: it needs the cookie's user id) or "
                      "restart() with a cookie, False after stop() and a restart() without one: what was asked for, "
                      "not whether the client runs or is connected (the status's \"connected\" says that)."))
        .def_property_readonly("_retired", nogil(&AccountContext::retired))
        .def(
            "status", [](const AccountContext& c) { return py::to_py(without_gil([&] { return c.status(); })); },
            docs.fn("(self) -> app._records.AccountStatus",
                    "The runtime state's snapshot with \"account_id\", \"name\", \"running\", \"cookie_configured\" "
                    "and \"issue\"."))
        .def("start", nogil(&AccountContext::start),
             docs.fn("(self) -> None", "Starts or resumes the client unless it runs already."))
        .def("stop", nogil(&AccountContext::stop), docs.fn("(self) -> None", "Suspends the client (the slot stays)."))
        .def("restart", nogil(&AccountContext::restart),
             docs.fn("(self) -> None", "Stops the client and, with a cookie, starts it again."));
    // The cookie must stay out of this text, since a repr easily ends up in logs and tracebacks.
    // Only the id, the name and the requested running flag are shown.
    py::bind_repr<AccountContext>(
        cls,
        [](const AccountContext& c) {
            return "account_id=" + py::repr_text(c.account_id()) + " name=" + py::repr_text(c.name()) +
                   " running=" + py::repr_bool(c.running());
        },
        docs.fn("(self) -> str", "Names the slot (account id, name, running); never the cookie."));
}

}  // namespace sh::hub
