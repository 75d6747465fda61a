/*
 * Sorts an outside value into ok, unreadable or over the ceiling; readable_price then keeps only
 * the ok ones.
 */
#include "lister/price_rule.h"

#include <cmath>

#include "base/lenient.h"
#include "lister/templates.h"

namespace sh::lister {

CheckedPrice check_price(const Json& v) {
    if (v.is_boolean()) return {};
    const std::optional<double> x = lenient::float_unbounded(v);  // too large for a double: no price
    if (!x || !std::isfinite(*x)) return {};
    // Exactly MAX_AMOUNT is ok; above it the value is still returned with the verdict.
    return {*x, *x > MAX_AMOUNT ? PriceCheck::over_ceiling : PriceCheck::ok};
}

std::optional<double> readable_price(const Json& v) {
    const CheckedPrice p = check_price(v);
    if (p.check != PriceCheck::ok) return std::nullopt;
    return p.value;
}

}  // namespace sh::lister
