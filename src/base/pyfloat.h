#pragma once
// The host runtime's text form of a float (its repr): the shortest digits that
// read back to the same double, "1.0" rather than "1", exponent form below
// 1e-4 and from 1e16 on ("1e-05", "1e+16"), "nan", "inf", "-inf".
#include <string>

namespace sh {

std::string py_float_repr(double value);

}  // namespace sh
