/*
 * Reads loosely typed stored values as text, switches, bounded integers and clipped strings,
 * without rejecting odd types. Truthiness decides whether a value has text at all, and the text
 * readers and the clipping build on that test.
 */
#include "item_plans/coerce.h"

#include <algorithm>

#include "base/pycoerce.h"
#include "base/pyish.h"
#include "base/utf8.h"

namespace sh::plans {

bool present(const Json& v) { return py_truthy(v); }

std::string text_of(const Json& v) { return present(v) ? py_str(v) : std::string(); }

std::string trimmed_text_of(const Json& v) { return std::string(py_strip(text_of(v))); }

// The result refers into obj or to the function's own static null, so it must not be used after
// obj is gone or changed.
const Json& member(const Json& obj, const char* key) {
    static const Json kNull;
    if (!obj.is_object()) return kNull;
    const auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

bool as_bool(const Json& v, bool dflt) {
    switch (v.type()) {
        // Null is the one case that yields dflt; an empty string is false whatever the default.
        case Json::value_t::null: return dflt;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return present(v);  // NaN is true
        default: break;
    }
    // Trimming and lower-casing make " OFF " false, while an unlisted word such as "maybe" is
    // true.
    const std::string s = py_lower(py_strip(py_str(v)));
    return !(s.empty() || s == "0" || s == "false" || s == "no" || s == "off" || s == "none");
}

std::int64_t as_int(const Json& v, std::int64_t dflt, std::int64_t lo, std::int64_t hi) {
    std::optional<double> number;
    if (v.is_number()) {
        // The text form of a number reads back to the same double.
        number = py_float_of(v);
    } else if (v.is_string()) {
        number = py_float_from_text(py_strip(v.get_ref<const std::string&>()));
    }
    // Booleans, null, lists and objects have text forms that are no number.
    std::int64_t result = dflt;
    if (number) {
        // A number without a whole form leaves dflt in place.
        if (const auto whole = py_int_from_float(*number)) result = *whole;
    }
    // The default is bounded too: dflt 5 with lo 10 and hi 100 gives 10. The lower bound is
    // applied last, so it wins if lo exceeds hi.
    result = std::min(result, hi);
    result = std::max(result, lo);
    return result;
}

std::string clip(std::string_view s, std::int64_t n) {
    const std::string_view text = py_strip(s);
    if (n <= 0 || utf8_length(text) <= static_cast<std::uint64_t>(n)) return std::string(text);
    std::string out(py_rstrip(utf8_prefix(text, static_cast<size_t>(n))));
    out += "…";
    return out;
}

std::string clip(const Json& s, const Json& n) {
    const std::int64_t budget = py_int_of(n).value_or(kDefaultDescMax);
    return clip(text_of(s), budget);
}

}  // namespace sh::plans
