#include "lister/template_numbers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/lenient.h"
#include "base/pycoerce.h"

namespace sh::lister {

namespace {

double finite_or(std::optional<double> x, double dflt) { return x && std::isfinite(*x) ? *x : dflt; }

std::int64_t whole_or(std::optional<std::int64_t> x, bool saturated, std::int64_t dflt) {
    return x && !saturated ? *x : dflt;
}

}  // namespace

double template_float(const Json& v, double dflt) {
    double x = dflt;
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) {
        x = v.get<double>();
    } else if (is_big_integer(v)) {
        try {
            x = lenient::float_of(v).value_or(dflt);
        } catch (const std::overflow_error&) {
            return dflt;  // beyond a double
        }
    } else if (v.is_string()) {
        return finite_or(py_float_from_text(v.get_ref<const std::string&>()), dflt);
    } else {
        return dflt;
    }
    return std::isfinite(x) ? x : dflt;
}

std::int64_t template_int(const Json& v, std::int64_t dflt) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? dflt
                                                                                       : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    bool saturated = false;
    std::optional<std::int64_t> out;
    if (v.is_number_float())
        out = py_int_from_float(v.get<double>(), &saturated);
    else if (v.is_string())
        out = py_int_from_text(v.get_ref<const std::string&>(), &saturated);
    return whole_or(out, saturated, dflt);
}

double template_float(const MemberRead& v, double dflt) {
    return v.is_text() ? finite_or(py_float_from_text(v.text()), dflt) : template_float(v.value(), dflt);
}

std::int64_t template_int(const MemberRead& v, std::int64_t dflt) {
    if (!v.is_text()) return template_int(v.value(), dflt);
    bool saturated = false;
    const auto out = py_int_from_text(v.text(), &saturated);
    return whole_or(out, saturated, dflt);
}

}  // namespace sh::lister
