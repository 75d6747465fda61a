// QRLoginManager for the host: the success callback reaches the host through
// call_host on the worker thread; every call that may wait for the manager's
// lock runs without the GIL.
#include <memory>

#include "py/args.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/repr_py.h"
#include "scan_login/bindings.h"
#include "scan_login/qr_login_manager.h"

namespace pb = pybind11;

namespace sh::scan {

namespace {

// The host's callable, kept so that reading the attribute gives it back.
struct HostCallback {
    // Shared, so copying the callback copies a C++ pointer and touches no Python reference count.
    // That lets the on_success getter fetch its copy while the GIL is released.
    std::shared_ptr<py::PyRef> fn;
    void operator()(const std::string& cookie_text, const std::string& user_id) const {
        // The Python strings are built inside the lambda handed to call_host and not before it,
        // since the worker thread may not create Python objects without the GIL.
        py::call_host("scan_login.on_success", [&] { fn->get()(py::py_text(cookie_text), py::py_text(user_id)); });
    }
};

// None is no callback; anything else must be callable (refused here, not on
// the worker thread at the end of a login).
QRLoginManager::SuccessCallback host_callback(pb::object on_success) {
    py::require_callable_or_none(on_success, "QRLoginManager's on_success");
    // An empty function, not a HostCallback around None: the getter tests for emptiness, and there
    // is then nothing to call.
    if (on_success.is_none()) return {};
    return HostCallback{std::make_shared<py::PyRef>(std::move(on_success))};
}

}  // namespace

void bind_manager(pb::module_& m, py::ModuleDocs& docs) {
    pb::class_<QRLoginManager> cls(m, "QRLoginManager",
                                   docs.cls("One QR-code login at a time. The worker thread calls "
                                            "on_success(cookie_text, user_id) when the login completes. Thread-safe."));
    // The callable is checked before the manager is built, so a refused argument leaves no
    // half-made object behind.
    cls.def(pb::init([](pb::object on_success) { return std::make_unique<QRLoginManager>(host_callback(on_success)); }),
            pb::arg("on_success"),
            docs.fn("(self, on_success: app._host.QRLoginSuccess | None) -> None",
                    "A manager that hands a completed login's cookie text and user id to on_success (None: to nobody). "
                    "Anything else that cannot be called raises TypeError."))
        .def_property(
            "on_success",
            [](const QRLoginManager& self) -> pb::object {
                // The GIL is given up while the manager's lock may be waited for. Keeping it would
                // block the other Python threads, and could deadlock with a thread that holds the
                // lock and wants the GIL.
                const auto callback = py::without_gil([&] { return self.on_success(); });
                // target() answers null unless the function holds exactly a HostCallback, so a
                // callback of another C++ type would read as None.
                const HostCallback* held = callback ? callback.target<HostCallback>() : nullptr;
                return held ? held->fn->get() : pb::none();
            },
            [](QRLoginManager& self, pb::object fn) {
                // Checked and wrapped with the GIL held, as this handles a Python object. A
                // refused value throws here, before set_on_success, so the earlier callback stays
                // in place.
                auto callback = host_callback(std::move(fn));
                py::without_gil([&] { self.set_on_success(std::move(callback)); });
            },
            docs.prop("app._host.QRLoginSuccess | None",
                      "The host's callback for a completed login (assignable; None detaches; anything else that cannot "
                      "be called raises TypeError)."))
        .def(
            "start", [](QRLoginManager& self) { return py::to_py(py::without_gil([&] { return self.start(); })); },
            docs.fn("(self) -> dict[str, bool]",
                    "Starts a new login (ending any running one) and returns {\"ok\": True} at once."))
        .def("cancel", py::nogil(&QRLoginManager::cancel),
             docs.fn("(self) -> None", "Ends the running login; status becomes \"idle\" / \"已取消\"."))
        .def(
            "status",
            [](const QRLoginManager& self) { return py::to_py(py::without_gil([&] { return self.status(); })); },
            docs.fn(
                "(self) -> app._records.QRLoginStatus",
                "{\"status\", \"message\", \"qr_image\" (a PNG data URL while a code is to be scanned), \"user_id\"}."))
        .def("_set",
             [](QRLoginManager& self, pb::kwargs fields) {
                 // The keyword arguments are turned into JSON first, because they are Python
                 // objects and the call below runs without the GIL.
                 const Json record = py::from_py(fields);
                 py::without_gil([&] { self.set(record); });
             })
        .def(
            "_wait_idle",
            [](const QRLoginManager& self, double seconds) {
                // Waiting with the GIL held would keep the worker thread from running the host's
                // callback, and the login being waited for could not complete.
                return py::without_gil([&] { return self.wait_idle(seconds); });
            },
            pb::arg("seconds"));
    py::bind_repr<QRLoginManager>(
        cls,
        [](const QRLoginManager& q) {
            // Built from the same record that status() gives the host, with empty text for a
            // missing field, so the text needs no access to the manager's internals.
            const Json s = q.status();
            return "status=" + py::repr_text(s.value("status", "")) +
                   " user_id=" + py::repr_text(s.value("user_id", ""));
        },
        docs.fn("(self) -> str", "Names the login's status and user id; never a cookie."));
}

}  // namespace sh::scan
