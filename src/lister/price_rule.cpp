#include "lister/price_rule.h"

#include <cmath>

#include "base/lenient.h"
#include "lister/templates.h"

namespace sh::lister {

std::optional<double> readable_price(const Json& v) {
    if (v.is_boolean() || !(v.is_number() || v.is_string())) return std::nullopt;
    const std::optional<double> x = lenient::float_of(v);
    if (!x || !std::isfinite(*x) || *x > MAX_AMOUNT) return std::nullopt;
    return *x;
}

}  // namespace sh::lister
