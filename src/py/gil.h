#pragma once
// The rules for touching Python from core threads: take the GIL only for the
// length of one call, and never once the interpreter is shutting down.
// PyRef: a Python object owned by core code.
//
// Thread rule: interpreter_alive() anywhere; a PyRef is made and read (get)
// with the GIL held, and may be reset or destroyed on any thread, with or
// without the GIL (it takes the GIL itself, or leaves the object to a
// finalizing interpreter).
#include <pybind11/pybind11.h>

namespace sh::py {

inline bool interpreter_alive() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsInitialized() && !Py_IsFinalizing();
#else
    return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

// A Python object owned by core code, which may drop it on any thread.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(pybind11::object obj) : obj_(obj.release().ptr()) {}
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { reset(); }

    void reset() {
        if (!obj_) return;
        if (interpreter_alive()) {
            pybind11::gil_scoped_acquire gil;
            Py_DECREF(obj_);
        }  // else: the interpreter is going away and takes the object with it
        obj_ = nullptr;
    }
    // Only with the GIL held.
    pybind11::object get() const { return pybind11::reinterpret_borrow<pybind11::object>(obj_); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    PyObject* obj_ = nullptr;
};

}  // namespace sh::py
