/*
 * Compares two JSON values recursively and stops at the first difference; floats at any depth go
 * through json_same_float, so both entry points share one float rule.
 */
#include "base/json_same.h"

#include <cmath>

namespace sh {

bool json_same_float(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // The sign test is needed because 0.0 == -0.0 holds in C++.
    return x == y && std::signbit(x) == std::signbit(y);
}

bool json_same(const Json& a, const Json& b) {
    // Integers are one kind in the text whatever their C++ width.
    if (a.is_number_integer() && b.is_number_integer()) return a == b;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::number_float: return json_same_float(a.get<double>(), b.get<double>());
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!json_same(a[i], b[i])) return false;
            return true;
        }
        case Json::value_t::object: {
            // Names are unique within an object, so with equal sizes it is enough to look up a's
            // members in b. Equal sizes also keep ib from running past its end in the paired walk.
            if (a.size() != b.size()) return false;
            // Usually the very same document, members in the same order: walk both.
            auto ia = a.begin();
            auto ib = b.begin();
            for (; ia != a.end(); ++ia, ++ib) {
                if (ia.key() != ib.key()) break;
                if (!json_same(ia.value(), ib.value())) return false;
            }
            // Goes on from the first name that differed. For a, b, c against a, c, b the first
            // member is compared in step, then b and c are looked up by name.
            for (; ia != a.end(); ++ia) {
                const auto found = b.find(ia.key());
                if (found == b.end() || !json_same(ia.value(), *found)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

}  // namespace sh
