// QRLoginManager for the host: the success callback reaches the host through
// call_host on the worker thread; every call that may wait for the manager's
// lock runs without the GIL.
#include <memory>

#include "py/args.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "scan_login/bindings.h"
#include "scan_login/qr_login_manager.h"

namespace pb = pybind11;

namespace sh::scan {

namespace {

QRLoginManager::SuccessCallback host_callback(pb::object on_success) {
    auto callback = std::make_shared<py::PyRef>(std::move(on_success));
    return [callback](const std::string& cookie_text, const std::string& user_id) {
        py::call_host("scan_login.on_success",
                      [&] { callback->get()(py::py_text(cookie_text), py::py_text(user_id)); });
    };
}

}  // namespace

void bind_manager(pb::module_& m) {
    pb::class_<QRLoginManager>(m, "QRLoginManager")
        .def(pb::init([](pb::object on_success) { return std::make_unique<QRLoginManager>(host_callback(on_success)); }),
             pb::arg("on_success"))
        .def("start", [](QRLoginManager& self) { return py::to_py(py::without_gil([&] { return self.start(); })); })
        .def("cancel", py::nogil(&QRLoginManager::cancel))
        .def("status", [](const QRLoginManager& self) { return py::to_py(py::without_gil([&] { return self.status(); })); })
        .def("_set",
             [](QRLoginManager& self, pb::kwargs fields) {
                 const Json record = py::from_py(fields);
                 py::without_gil([&] { self.set(record); });
             })
        .def("_wait_idle", [](const QRLoginManager& self, double seconds) {
            return py::without_gil([&] { return self.wait_idle(seconds); });
        }, pb::arg("seconds"));
}

}  // namespace sh::scan
