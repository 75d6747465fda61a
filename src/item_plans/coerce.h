#pragma once
// Forwarding header, kept only for the item_plans binding while it moves to
// the lenient readers: new code includes base/lenient.h and item_plans/clip.h.
#include "base/lenient.h"
#include "item_plans/clip.h"

namespace sh::plans {

inline bool as_bool(const Json& v, bool dflt = false) { return lenient::switch_of(v, dflt); }
inline std::int64_t as_int(const Json& v, std::int64_t dflt, std::int64_t lo, std::int64_t hi) {
    return lenient::bounded_int(v, dflt, lo, hi);
}
inline std::string text_of(const Json& v) { return lenient::text_or_empty(v); }

}  // namespace sh::plans
