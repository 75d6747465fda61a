/*
 * Cuts a text to a character budget: the Json overload turns both arguments into plain values and
 * passes them to the string overload, which trims, measures and cuts.
 */
#include "item_plans/clip.h"

#include "base/lenient.h"

#include "base/pyish.h"
#include "base/utf8.h"

namespace sh::plans {

std::string clip(std::string_view s, std::int64_t n) {
    const std::string_view text = py_strip(s);
    if (n <= 0 || utf8_length(text) <= static_cast<std::uint64_t>(n)) return std::string(text);
    // With n = 3, "ab cd" gives the prefix "ab ", which loses its space and becomes "ab…".
    std::string out(py_rstrip(utf8_prefix(text, static_cast<size_t>(n))));
    out += "…";
    return out;
}

std::string clip(const Json& s, const Json& n) {
    const std::int64_t budget = py_int_of(n).value_or(kDefaultDescMax);
    return clip(lenient::text_or_empty(s), budget);
}

}  // namespace sh::plans
