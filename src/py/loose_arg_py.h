#pragma once
// Arguments that the host may pass as any value (an item id as int or str, a
// count as text): converted like from_py, except that an int too large for 64
// bits travels as its digits, which is what such callers read of it (its text
// form and truth value) and what a float would lose.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include "py/args.h"  // truth, for the callers of loose_arg
#include "py/json_py.h"

namespace sh::py {

inline Json loose_arg(pybind11::handle obj) {
    if (PyLong_Check(obj.ptr()) && !PyBool_Check(obj.ptr())) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (overflow) return text(obj);
    }
    return from_py(obj);
}

}  // namespace sh::py
