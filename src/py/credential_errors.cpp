#include "py/credential_errors.h"

#include <string>

#include "ports/credential_errors.h"
#include "py/json_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// This file is linked into every module, so each module has its own copy of
// these; only app.market_apis creates the classes, the others fetch them
// from it. References are kept for the life of the process and never
// released: a translator may run until the interpreter is gone.
PyObject* g_cookie_invalid = nullptr;
PyObject* g_risk_control = nullptr;

PyObject* new_class(const std::string& module_name, const char* name, const char* doc) {
    const std::string full = module_name + "." + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(full.c_str(), doc, PyExc_Exception, nullptr);
    if (!cls) throw pb::error_already_set();
    return cls;
}

}  // namespace

void register_credential_errors(pb::module_& m) {
    if (!g_cookie_invalid) {
        const std::string module_name = pb::str(m.attr("__name__"));
        g_cookie_invalid = new_class(module_name, "CookieInvalidError", "The account's login is no longer valid.");
        g_risk_control = new_class(module_name, "RiskControlError",
                                   "The marketplace demands a slider or second verification.");
        // A global translator: it serves every module that shares pybind11's
        // internals, whichever binding the exception leaves through.
        pb::register_exception_translator([](std::exception_ptr p) {
            try {
                if (p) std::rethrow_exception(p);
            } catch (const ports::CookieInvalidError& e) {
                PyErr_SetString(g_cookie_invalid, e.what());
            } catch (const ports::RiskControlError& e) {
                PyErr_SetString(g_risk_control, e.what());
            }
        });
    }
    m.attr("CookieInvalidError") = pb::reinterpret_borrow<pb::object>(g_cookie_invalid);
    m.attr("RiskControlError") = pb::reinterpret_borrow<pb::object>(g_risk_control);
}

void ensure_credential_errors() {
    if (g_cookie_invalid) return;
    pb::module_ market = pb::module_::import("app.market_apis");
    g_cookie_invalid = pb::object(market.attr("CookieInvalidError")).release().ptr();
    g_risk_control = pb::object(market.attr("RiskControlError")).release().ptr();
}

pb::object cookie_invalid_error_class() {
    ensure_credential_errors();
    return pb::reinterpret_borrow<pb::object>(g_cookie_invalid);
}

pb::object risk_control_error_class() {
    ensure_credential_errors();
    return pb::reinterpret_borrow<pb::object>(g_risk_control);
}

void rethrow_credential_error(const pb::error_already_set& error) {
    ensure_credential_errors();
    if (!error.matches(g_cookie_invalid) && !error.matches(g_risk_control)) return;
    const std::string text = str_utf8(pb::str(error.value()));
    if (error.matches(g_cookie_invalid)) throw ports::CookieInvalidError(text);
    throw ports::RiskControlError(text);
}

}  // namespace sh::py
