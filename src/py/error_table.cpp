#include "py/error_table.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "host/config_store.h"
#include "ports/credential_errors.h"
#include "py/host_error_py.h"
#include "py/json_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// Kept in pybind11's shared internals, so every module sees the same ones.
// References live for the process: a translator may run until the end.
struct SharedErrors {
    PyObject* cookie_invalid = nullptr;
    PyObject* risk_control = nullptr;
};

constexpr const char* kSharedKey = "stallhand.error_table";

SharedErrors* shared() { return static_cast<SharedErrors*>(pb::get_shared_data(kSharedKey)); }

PyObject* new_class(const char* full_name, const char* doc) {
    PyObject* cls = PyErr_NewExceptionWithDoc(full_name, doc, PyExc_Exception, nullptr);
    if (!cls) throw pb::error_already_set();
    return cls;
}

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const PyHostError& e) {
        e.restore();
    } catch (const host::HostError& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const ports::CookieInvalidError& e) {
        PyErr_SetString(shared()->cookie_invalid, e.what());
    } catch (const ports::RiskControlError& e) {
        PyErr_SetString(shared()->risk_control, e.what());
    } catch (const JsonError& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        errno = e.code().value();
        if (e.path1().empty()) PyErr_SetFromErrno(PyExc_OSError);
        else PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path1().c_str());
    }
}

SharedErrors& table() {
    install_error_table();
    return *shared();
}

}  // namespace

void install_error_table() {
    if (shared()) return;
    auto* errors = new SharedErrors;  // for the life of the process
    errors->cookie_invalid =
        new_class("app.market_apis.CookieInvalidError", "The account's login is no longer valid.");
    errors->risk_control = new_class("app.market_apis.RiskControlError",
                                     "The marketplace demands a slider or second verification.");
    pb::set_shared_data(kSharedKey, errors);
    pb::register_exception_translator(&translate);
}

pb::object cookie_invalid_error_class() { return pb::reinterpret_borrow<pb::object>(table().cookie_invalid); }

pb::object risk_control_error_class() { return pb::reinterpret_borrow<pb::object>(table().risk_control); }

void rethrow_credential_error(const pb::error_already_set& error) {
    const SharedErrors& t = table();
    if (!error.matches(t.cookie_invalid) && !error.matches(t.risk_control)) return;
    const std::string text = str_utf8(pb::str(error.value()));
    if (error.matches(t.cookie_invalid)) throw ports::CookieInvalidError(text);
    throw ports::RiskControlError(text);
}

}  // namespace sh::py
