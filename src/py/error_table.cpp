#include "py/error_table.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "base/background.h"
#include "base/json.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "ports/credential_errors.h"
#include "py/host_error_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/owned_py.h"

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
    return checked(PyErr_NewExceptionWithDoc(full_name, doc, PyExc_Exception, nullptr));
}

// The host type pybind11's own table gives a standard or pybind11 error.
PyObject* standard_type(const std::exception& e) {
    if (dynamic_cast<const pb::stop_iteration*>(&e)) return PyExc_StopIteration;
    if (dynamic_cast<const pb::index_error*>(&e)) return PyExc_IndexError;
    if (dynamic_cast<const pb::key_error*>(&e)) return PyExc_KeyError;
    if (dynamic_cast<const pb::value_error*>(&e)) return PyExc_ValueError;
    if (dynamic_cast<const pb::type_error*>(&e)) return PyExc_TypeError;
    if (dynamic_cast<const pb::buffer_error*>(&e)) return PyExc_BufferError;
    if (dynamic_cast<const pb::import_error*>(&e)) return PyExc_ImportError;
    if (dynamic_cast<const pb::attribute_error*>(&e)) return PyExc_AttributeError;
    if (dynamic_cast<const pb::builtin_exception*>(&e)) return PyExc_RuntimeError;
    if (dynamic_cast<const std::bad_alloc*>(&e)) return PyExc_MemoryError;
    if (dynamic_cast<const std::out_of_range*>(&e)) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&e)) return PyExc_OverflowError;
    if (dynamic_cast<const std::domain_error*>(&e) || dynamic_cast<const std::invalid_argument*>(&e) ||
        dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e))
        return PyExc_ValueError;
    return PyExc_RuntimeError;
}

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const PyHostError& e) {
        e.restore();
    } catch (const host::HostError& e) {
        set_error(PyExc_RuntimeError, e.what());
    } catch (const ports::CookieInvalidError& e) {
        set_error(shared()->cookie_invalid, e.what());
    } catch (const ports::RiskControlError& e) {
        set_error(shared()->risk_control, e.what());
    } catch (const JsonError& e) {
        set_error(PyExc_TypeError, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        errno = e.code().value();
        if (e.path1().empty()) PyErr_SetFromErrno(PyExc_OSError);
        else PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path1().c_str());
    } catch (const pb::error_already_set&) {
        throw;  // pybind11 restores the host's own exception
    } catch (const std::exception& e) {
        // A message that echoes a text with a lone surrogate in it: pybind11's
        // table would raise a UnicodeDecodeError in its place. Any other
        // message is left to that table.
        if (utf8_validate(e.what())) throw;
        set_error(standard_type(e), e.what());
    }
}

SharedErrors& table() {
    install_error_table();
    return *shared();
}

}  // namespace

bool host_interrupt_passes(const std::exception& failure) {
    const auto* host_failure = dynamic_cast<const host::HostError*>(&failure);
    return host_failure && host_failure->interrupts && !is_core_thread();
}

void install_error_table() {
    bg::set_passing_rule(&host_interrupt_passes);  // the core is one library: the same rule for every module
    if (shared()) return;
    auto* errors = new SharedErrors;  // for the life of the process
    errors->cookie_invalid = new_class("app.market_apis.CookieInvalidError",
                                       "Raised when the marketplace declares the account's login cookies dead; the "
                                       "account needs new cookies.");
    errors->risk_control = new_class("app.market_apis.RiskControlError",
                                     "Raised when the marketplace demands a risk-control check (slider, second "
                                     "verification) before it answers.");
    pb::set_shared_data(kSharedKey, errors);
    pb::register_exception_translator(&translate);
}

pb::object cookie_invalid_error_class() { return pb::reinterpret_borrow<pb::object>(table().cookie_invalid); }

pb::object risk_control_error_class() { return pb::reinterpret_borrow<pb::object>(table().risk_control); }

}  // namespace sh::py
