#pragma once
// The two number readings of a listing template: a decimal field (`_f`) and a
// whole-number field (`_i`). Both read a text the way the host's float() and
// int() do (digits of any script, blanks around). A decimal gives the field's
// default for anything that is not a usable number: a non-finite one (a
// stored NaN, "inf", "1e999") or an integer too large for a double never
// reaches a saved template or a price. A whole number has no upper bound: one
// beyond 64 bits keeps its digits (a big integer, base/json.h), as the host's
// int holds it; a non-finite one is no whole number.
//
// Threads: pure functions of their arguments; any thread.
#include <cstdint>

#include "base/json.h"
#include "base/record_view.h"

namespace sh::lister {

// `_f`: numbers as they are, true/false as 1/0, a text holding a decimal
// number as that number; a non-finite result or anything else gives `dflt`.
double template_float(const Json& v, double dflt);

// `_i`: integers unchanged, decimals cut toward zero, true/false as 1/0, a
// text holding a whole number as that number, beyond 64 bits too; anything
// else (a fraction or exponent in a text, NaN, an infinity) gives `dflt`.
Json template_int(const Json& v, std::int64_t dflt);

// The same of a member read in place (absent reads as null).
double template_float(const MemberRead& v, double dflt);
Json template_int(const MemberRead& v, std::int64_t dflt);

}  // namespace sh::lister
