// app.scan_login: the QR-code login of a new seller account.
#include <pybind11/pybind11.h>

#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_text_py.h"
#include "py/nogil.h"
#include "py/owned_py.h"
#include "scan_login/bindings.h"
#include "scan_login/login_constants.h"
#include "scan_login/qr_encoder.h"
#include "scan_login/qr_login_error.h"

namespace pb = pybind11;

PYBIND11_MODULE(scan_login, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "The QR-code login: one login at a time against the marketplace's passport service.";
    sh::py::install_error_table();
    sh::py::install_exit_hook();

    // A class of its own, derived from Exception alone; the reference is kept
    // for the life of the process (the translator reads it).
    PyObject* error_class = sh::py::checked(PyErr_NewExceptionWithDoc(
        "app.scan_login.QRLoginError", "The QR login failed at one of its own steps.", PyExc_Exception, nullptr));
    m.attr("QRLoginError") = pb::reinterpret_borrow<pb::object>(error_class);
    sh::py::translate_error<sh::scan::QRLoginError>(error_class);

    // Without the encoder the module still loads; a login then fails at its QR step.
    sh::py::without_gil([] { sh::scan::bind_qr_encoder(); });

    namespace sc = sh::scan;
    m.attr("SESSION_TTL") = sc::SESSION_TTL;
    m.attr("POLL_INTERVAL") = sc::POLL_INTERVAL;
    m.attr("PASSPORT") = sc::passport();
    m.attr("MINI_LOGIN_URL") = sc::mini_login_url();
    m.attr("GENERATE_URL") = sc::generate_url();
    m.attr("QUERY_URL") = sc::query_url();
    m.attr("H5_WARMUP_URL") = sc::h5_warmup_url();
    m.attr("APP_KEY") = sc::app_key();
    pb::dict headers;
    for (const auto& [name, value] : sc::headers()) headers[sh::py::py_text(name)] = value;
    m.attr("HEADERS") = headers;

    sc::bind_manager(m);
    sc::bind_functions(m);
}
