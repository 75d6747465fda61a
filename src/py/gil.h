#pragma once
// The rules for touching Python from core threads: take the GIL only for the
// length of one call, never once the interpreter is finalizing, and on a core
// thread only through the exit gate (py/exit_gate.h), so that no take can
// meet a finalizing interpreter. PyRef: a Python object owned by core code.
//
// Thread rule: interpreter_alive() anywhere; a PyRef is made and read (get)
// with the GIL held, and may be reset or destroyed on any thread, with or
// without the GIL (it takes the GIL itself, or leaves the object to the
// interpreter once the exit hook closed the gate or it is finalizing).
#include <pybind11/pybind11.h>

#include <functional>

#include "py/exit_gate.h"

namespace sh::py {

inline bool interpreter_alive() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsInitialized() && !Py_IsFinalizing();
#else
    return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

// Whether the calling thread holds the GIL now (its thread state is the
// attached one).
inline bool this_thread_holds_gil() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;  // thread-local since 3.12
#else
    PyThreadState* current = _PyThreadState_UncheckedGet();  // the holder's, of any thread
    return current && current == PyGILState_GetThisThreadState();
#endif
}

// The core's waiting rule (base/background.h): a wait for core threads lets
// the GIL go while it lasts when this thread holds it, so that those threads
// can end. A finalizing interpreter is left as it is: the threads' takes are
// refused then, and only the finalizing thread may take it back.
inline void wait_with_gil_let_go(const std::function<void()>& wait) {
    if (interpreter_alive() && this_thread_holds_gil()) {
        pybind11::gil_scoped_release release;
        wait();
    } else {
        wait();
    }
}

// Whether the calling thread is the core's: it had no Python thread state of
// its own at its first take (a state it keeps later does not change that).
inline bool is_core_thread() {
    auto& slot = exit_gate::this_thread();
    if (slot.kind == exit_gate::ThreadKind::unknown)
        slot.kind = PyGILState_GetThisThreadState() ? exit_gate::ThreadKind::host : exit_gate::ThreadKind::core;
    return slot.kind == exit_gate::ThreadKind::core;
}

// One pass through the exit gate for a take of the GIL: a core thread is
// counted in flight, or refused once the gate is closed; the host's own
// threads pass (the thread that finalizes is one of them).
class GatePass {
public:
    GatePass() : counted_(is_core_thread()) { open_ = interpreter_alive() && (!counted_ || exit_gate::enter()); }
    ~GatePass() {
        if (open_ && counted_) exit_gate::leave();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool counted_;
    bool open_ = false;
};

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
        PyObject* obj = obj_;
        obj_ = nullptr;
        if (GatePass pass; pass) {
            pybind11::gil_scoped_acquire gil;
            Py_DECREF(obj);
        }  // else: the interpreter is going away and takes the object with it
    }
    // Only with the GIL held.
    pybind11::object get() const { return pybind11::reinterpret_borrow<pybind11::object>(obj_); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    PyObject* obj_ = nullptr;
};

}  // namespace sh::py
