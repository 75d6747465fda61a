/*
 * Reads loosely typed template values as a double or a whole number, falling back to the caller's
 * default; members holding text are parsed directly, and other members go through the Json
 * overloads.
 */
#include "lister/template_numbers.h"

#include <cmath>

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::lister {

namespace {

double finite_or(std::optional<double> x, double dflt) { return x && std::isfinite(*x) ? *x : dflt; }

}  // namespace

double template_float(const Json& v, double dflt) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number() || is_big_integer(v) || v.is_string()) return finite_or(lenient::float_unbounded(v), dflt);
    return dflt;
}

Json template_int(const Json& v, std::int64_t dflt) {
    if (v.is_null() || v.is_array() || v.is_object()) return dflt;
    return py_whole_of(v).value_or(Json(dflt));
}

double template_float(const MemberRead& v, double dflt) {
    return v.is_text() ? finite_or(py_float_from_text(v.text()), dflt) : template_float(v.value(), dflt);
}

Json template_int(const MemberRead& v, std::int64_t dflt) {
    // The text "12.5" gives the default here, whereas the number 12.5 is cut to 12.
    if (v.is_text()) return py_whole_from_text(v.text()).value_or(Json(dflt));
    return template_int(v.value(), dflt);
}

}  // namespace sh::lister
