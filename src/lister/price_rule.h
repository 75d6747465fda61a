#pragma once
// The one reading of a price that comes from outside (a marketplace answer,
// a handed-over row, a re-price request): a number, or a text holding a
// decimal number, that is finite and not above the marketplace's ceiling. A
// truth value is no price, however the host would read it; nor is what the
// host's float() makes of "nan", "inf" or "1e999", nor an integer too large
// for a double.
//
// Threads: pure functions; any thread.
#include <optional>

#include "base/json.h"

namespace sh::lister {

enum class PriceCheck { ok, unreadable, over_ceiling };

struct CheckedPrice {
    double value = 0;  // the reading; 0 when unreadable
    PriceCheck check = PriceCheck::unreadable;
};

CheckedPrice check_price(const Json& v);

// The price in yuan, or nothing when `v` is no readable price.
std::optional<double> readable_price(const Json& v);

}  // namespace sh::lister
