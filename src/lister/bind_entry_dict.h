#pragma once
// The host's dict of a stored entry, and the objects it is made of: the
// fourteen keys, the dict copied for every entry (its copies share one key
// table) and the fallback texts, all made once at module load.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include <cstddef>

#include "py/record_view_py.h"

namespace sh::lister {

const py::PyKeys& entry_keys();
// A new copy of the dict of every key in its order, each holding the value it
// most often holds (its fallback text, a zero, false).
pybind11::object new_entry_dict();
// Stores `value` (borrowed) as `field` of a dict from new_entry_dict(): a
// value the copy holds already is left where it is.
void put_field(PyObject* dict, size_t field, PyObject* value);
// The fallback text of a text field (borrowed, kept for the process).
PyObject* fallback_object(size_t field);
// A new float of `value`; the zero most entries carry made once.
pybind11::object float_object(double value);

// Makes the objects above (module load, GIL held, one thread).
void prepare_entry_dicts();

}  // namespace sh::lister
