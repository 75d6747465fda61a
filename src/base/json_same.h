#pragma once
// Whether two values are the same JSON value, member order aside: exactly
// when their JSON texts with sorted keys are equal. So an integer never equals
// a float (1 and 1.0 are written differently), NaN equals NaN, and 0.0 and
// -0.0 differ. Lets a caller learn that a configured value is unchanged
// without writing either side out.
#include "base/json.h"

namespace sh {

bool json_same(const Json& a, const Json& b);
// The float rule of json_same, for comparers of other value trees.
bool json_same_float(double a, double b);

}  // namespace sh
