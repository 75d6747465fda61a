// app.scan_login: the QR-code login of a new seller account.
#include <pybind11/pybind11.h>

#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_text_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"
#include "py/owned_py.h"
#include "scan_login/bindings.h"
#include "scan_login/login_constants.h"
#include "scan_login/qr_encoder.h"
#include "scan_login/qr_login_error.h"

namespace pb = pybind11;

PYBIND11_MODULE(scan_login, m) {
    sh::py::ModuleDocs docs(m,
                            "The QR-code login: one login at a time against the marketplace's passport service, run on "
                            "a worker thread; the host's callback receives the new cookies.");
    sh::py::install_error_table();
    sh::py::install_exit_hook();

    // Without the encoder the module still loads; a login then fails at its QR step.
    sh::py::without_gil([] { sh::scan::bind_qr_encoder(); });

    namespace sc = sh::scan;
    docs.value(m, "APP_KEY", "str", "The gateway application key sent with the warm-up request.") = sc::app_key();
    docs.value(m, "PASSPORT", "str", "The passport service's origin.") = sc::passport();
    docs.value(m, "MINI_LOGIN_URL", "str", "The address of the passport's login page.") = sc::mini_login_url();
    docs.value(m, "GENERATE_URL", "str", "The address that makes a new QR code.") = sc::generate_url();
    docs.value(m, "QUERY_URL", "str", "The address that reports a QR code's state.") = sc::query_url();
    docs.value(m, "H5_WARMUP_URL", "str", "The address of the gateway warm-up request.") = sc::h5_warmup_url();
    pb::dict headers;
    for (const auto& [name, value] : sc::headers()) headers[sh::py::py_text(name)] = value;
    docs.value(m, "HEADERS", "dict[str, str]", "The headers of every passport request.") = headers;
    docs.value(m, "POLL_INTERVAL", "float", "Seconds between two polls of the QR code's state.") = sc::POLL_INTERVAL;
    docs.value(m, "SESSION_TTL", "int", "Life of one QR code, in seconds.") = sc::SESSION_TTL;

    // A class of its own, derived from Exception alone; the reference is kept
    // for the life of the process (the translator reads it).
    PyObject* error_class = sh::py::checked(PyErr_NewExceptionWithDoc(
        "app.scan_login.QRLoginError", "The QR login failed at one of its own steps.", PyExc_Exception, nullptr));
    docs.add_class("QRLoginError", error_class);
    sh::py::translate_error<sh::scan::QRLoginError>(error_class);

    sc::bind_manager(m, docs);
    sc::bind_functions(m);
}
