#pragma once
// The two number readings of a listing template: a decimal field (`_f`) and a
// whole-number field (`_i`). Both read a text the way the host's float() and
// int() do (digits of any script, blanks around), and both give the field's
// default for anything that is not a usable number: a non-finite decimal
// (a stored NaN, "inf", "1e999") never reaches a saved template or a price,
// and a whole number beyond 64 bits, or a non-finite one, is no whole number.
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
// text holding a whole number as that number; anything else (a fraction or
// exponent in a text, NaN, an infinity, a value beyond 64 bits) gives `dflt`.
std::int64_t template_int(const Json& v, std::int64_t dflt);

// The same of a member read in place (absent reads as null).
double template_float(const MemberRead& v, double dflt);
std::int64_t template_int(const MemberRead& v, std::int64_t dflt);

}  // namespace sh::lister
