#pragma once
// A dict of fixed text keys to copy for every record of a list: its copies
// share one key table, the form CPython gives the attribute dicts of a
// class's instances. Copying one moves no key, filling it in looks each key
// up in the one table, and dropping it releases no key: for lists of
// thousands of records this is about half the cost of a copy of an ordinary
// dict, and two thirds of its memory. The copies are ordinary dicts to every
// reader and writer (a key added or removed later works as in any dict).
// Where the interpreter does not share the table (a key it would not take
// as an attribute, or more keys than a class shares), the shape is an
// ordinary dict with the same members, in the same order. So is a shape of
// ten keys or fewer: an ordinary table of them is small (sixteen slots) and
// copies faster than a shared one, whose values take the room of thirty.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include <span>

namespace sh::py {

// A new dict of `keys` (exact str objects) in their order, each holding the
// value of the same index (borrowed). Raises (error_already_set) as the dict
// API does.
PyObject* shared_key_dict(std::span<PyObject* const> keys, std::span<PyObject* const> values);

}  // namespace sh::py
