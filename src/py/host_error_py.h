#pragma once
// A host service's Python exception, carried through core code as a
// host::HostError so that the binding that called into the core raises the
// very exception the host raised (its type, message and traceback), not a
// generic one.
//
// call_host throws it; the error table (py/error_table.h) raises it again
// when it leaves a binding.
//
// Thread rule: construct and restore with the GIL held; the object itself
// may be copied and dropped on any thread (its references are PyRefs).
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "host/config_store.h"
#include "py/gil.h"
#include "py/host_text_py.h"

namespace sh::py {

class PyHostError : public host::HostError {
public:
    // GIL held; takes over the fetched exception.
    PyHostError(const std::string& what, pybind11::error_already_set& error)
        : host::HostError(what + ": " + describe(error), str_of(error)),
          type_(std::make_shared<PyRef>(error.type())),
          value_(std::make_shared<PyRef>(error.value())),
          trace_(std::make_shared<PyRef>(error.trace())) {
        interrupts = !PyErr_GivenExceptionMatches(error.type().ptr(), PyExc_Exception);
    }

    // GIL held: makes the original exception the current Python error.
    void restore() const {
        PyObject* type = type_->get().ptr();
        PyObject* value = value_->get().ptr();
        PyObject* trace = trace_->get().ptr();
        Py_XINCREF(type);
        Py_XINCREF(value);
        Py_XINCREF(trace);
        PyErr_Restore(type, value, trace);
    }

private:
    // "TypeName: message", without the traceback that what() would add.
    static std::string describe(pybind11::error_already_set& error) {
        std::string text = Py_TYPE(error.value().ptr())->tp_name;
        if (const std::string message = str_of(error); !message.empty()) text += ": " + message;
        return text;
    }

    // str() of the exception, as the host prints it (a KeyError('id') gives
    // "'id'"); lone surrogates kept as in every text the core takes in.
    static std::string str_of(pybind11::error_already_set& error) {
        try {
            return text(error.value());
        } catch (pybind11::error_already_set&) {
            return {};  // its str() raised: an empty message
        }
    }

    // shared: exceptions are copied while they travel
    std::shared_ptr<PyRef> type_, value_, trace_;
};

}  // namespace sh::py
