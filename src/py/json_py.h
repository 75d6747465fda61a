#pragma once
// Records cross the module boundary as dict/list; inside the core they are
// Json. from_py/to_py are the one conversion between the two.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include "base/json.h"

namespace sh::py {

namespace pb = pybind11;

// int stays exact (beyond 64 bits as a big integer, base/json.h); a tuple
// reads as a list; bytes as a binary value; other objects by str().
Json from_py(pb::handle obj, int depth = 0);
pb::object to_py(const Json& value);

}  // namespace sh::py
