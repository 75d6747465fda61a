#pragma once
// The one reading of a price that reaches the local item list or a copy
// template from outside (a marketplace answer, a handed-over row): a number,
// or a text holding a decimal number, that is finite and not above the
// marketplace's ceiling. A truth value is no price, however the host would
// read it.
//
// Threads: a pure function; any thread.
#include <optional>

#include "base/json.h"

namespace sh::lister {

// The price in yuan, or nothing when `v` is no readable price.
std::optional<double> readable_price(const Json& v);

}  // namespace sh::lister
