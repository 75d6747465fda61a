/*
 * Reads loosely typed JSON values by the host's rules for truth, text, numbers and iteration.
 * is_present decides truth and host_text makes text, and the other text readers are built from
 * these two. Member readers first go through find_member, which treats a value that is no object
 * as having no members, and then apply one of those rules. Number readers either fall back, return
 * nothing or throw the host's kind of error, so choosing among them is choosing how a bad value is
 * handled.
 */
#include "base/lenient.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/pyish.h"
#include "base/utf8.h"

namespace sh::lenient {

// A text counts by its length alone, so "0" and " " are true-like, while -0.0 is false-like
// because it equals 0.0.
bool is_present(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;  // NaN is true
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        case Json::value_t::binary: return is_big_integer(v) || !v.get_binary().empty();  // a big integer is never 0
        default: return false;
    }
}

std::string host_text(const Json& value) {
    // A text must not reach py_repr, which would put quotes around it.
    if (value.is_string()) return value.get<std::string>();
    return py_repr(value);
}

std::string text_or_empty(const Json& v) { return is_present(v) ? host_text(v) : std::string(); }

std::string trimmed_text_or_empty(const Json& v) { return std::string(py_strip(text_or_empty(v))); }

// The result points into obj, so it is valid only while obj lives and is not changed. Calling this
// on a temporary and keeping the pointer leaves it dangling.
const Json* find_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

const Json& member_or_null(const Json& obj, std::string_view key) {
    // Allocated once and never freed, so the reference stays good even for code that runs during
    // process exit.
    static const Json* const null_value = new Json();
    const Json* v = find_member(obj, key);
    return v ? *v : *null_value;
}

const Json* truthy_member(const Json& obj, std::string_view key) {
    const Json* v = find_member(obj, key);
    // A member that is there but null, 0 or empty gives nullptr just as a missing one does;
    // callers that must tell them apart need find_member.
    return v && is_present(*v) ? v : nullptr;
}

Json member_or(const Json& obj, std::string_view key, Json fallback) {
    const Json* v = find_member(obj, key);
    return v ? *v : std::move(fallback);
}

std::string member_text_if_truthy(const Json& obj, std::string_view key) {
    const Json* v = truthy_member(obj, key);
    return v ? host_text(*v) : std::string();
}

std::string member_trimmed_if_truthy(const Json& obj, std::string_view key) {
    // A missing member arrives as null, which is false-like and reads "", so it needs no branch of
    // its own.
    return trimmed_text_or_empty(member_or_null(obj, key));
}

std::string member_text_if_not_null(const Json& obj, std::string_view key) {
    const Json* v = find_member(obj, key);
    return v && !v->is_null() ? host_text(*v) : std::string();
}

std::string member_text_if_found(const Json& obj, std::string_view key) {
    const Json* v = find_member(obj, key);
    return v ? host_text(*v) : std::string();
}

std::string member_text_if_string(const Json& obj, std::string_view key) {
    const Json* v = find_member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

const Json& empty_object() {
    static const Json* const empty = new Json(Json::object());
    return *empty;
}

bool switch_of(const Json& v, bool dflt) {
    switch (v.type()) {
        // Null is settled before the text step, where it would read "none" and come out false
        // whatever dflt says.
        case Json::value_t::null: return dflt;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Numbers go by value, not text: 0.0 has the text "0.0", which is not in the list below
        // and would count as true.
        case Json::value_t::number_float: return is_present(v);  // NaN is true
        default: break;
    }
    // " Off " becomes "off" and is false. An empty text is false even when dflt is true, and an
    // empty list is true here, unlike in is_present, because its text is "[]".
    const std::string s = py_lower(py_strip(host_text(v)));
    return !(s.empty() || s == "0" || s == "false" || s == "no" || s == "off" || s == "none");
}

std::int64_t bounded_int(const Json& v, std::int64_t dflt, std::int64_t lo, std::int64_t hi) {
    std::optional<double> number;
    // Big integers are read from their text because float_of throws for one beyond a double, while
    // this function falls back to dflt.
    if (is_big_integer(v)) {
        number = py_float_from_text(big_integer_text(v));  // beyond a double: inf, no whole number
    } else if (v.is_number()) {
        // The text form of a number reads back to the same double.
        number = float_of(v);
    } else if (v.is_string()) {
        number = py_float_from_text(py_strip(v.get_ref<const std::string&>()));
    }
    // Booleans, null, lists and objects have text forms that are no number.
    std::int64_t result = dflt;
    // Going through a double costs precision above 2^53: 9007199254740993 is read as
    // 9007199254740992.
    if (number) {
        if (const auto whole = py_int_from_float(*number)) result = *whole;
    }
    // The default is clamped too. "12.9" with bounds 1 to 10 is truncated to 12 and becomes 10.
    // The lower bound is applied last, so it wins if lo is above hi.
    result = std::min(result, hi);
    result = std::max(result, lo);
    return result;
}

std::int64_t exact_int(const Json& v) {
    // NaN and the infinities are refused first, each with its own error, so py_int_of sees finite
    // floats only.
    if (v.is_number_float()) {
        const double x = v.get<double>();
        if (std::isnan(x)) throw std::invalid_argument("cannot convert float NaN to integer");
        if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    }
    bool saturated = false;
    const std::optional<std::int64_t> n = py_int_of(v, &saturated);
    // This test must come before the use of n, since a saturated reading can still carry a value,
    // namely the nearest 64-bit limit.
    if (saturated) throw std::overflow_error("integer out of range: " + py_repr(v));
    if (n) return *n;
    if (v.is_string()) throw std::invalid_argument("invalid literal for int() with base 10: " + py_repr(v));
    throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                    py_type_name(v) + "'");
}

std::int64_t host_int(const Json& v) {
    // No saturation flag is asked for, so a value that is too large comes back as the limit;
    // exact_int throws for the same input.
    if (auto n = py_int_of(v)) return *n;
    if (v.is_string()) throw std::invalid_argument("invalid literal for int() with base 10: " + py_repr(v));
    // A float without an integer reading is taken to be NaN or an infinity, so whatever is not NaN
    // is reported as an infinity.
    if (v.is_number_float()) {
        if (std::isnan(v.get<double>())) throw std::invalid_argument("cannot convert float NaN to integer");
        throw std::overflow_error("cannot convert float infinity to integer");
    }
    throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                    py_type_name(v) + "'");
}

std::optional<double> float_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer: return static_cast<double>(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(v.get<std::uint64_t>());
        case Json::value_t::number_float: return v.get<double>();
        case Json::value_t::string: return py_float_from_text(v.get_ref<const std::string&>());
        case Json::value_t::binary: {
            // Big integers are held as binary values; other binary data is no number.
            if (!is_big_integer(v)) return std::nullopt;
            const double d = std::strtod(big_integer_text(v).c_str(), nullptr);
            // the host's float() raises this, whatever the caller catches
            if (!std::isfinite(d)) throw std::overflow_error("int too large to convert to float");
            return d;
        }
        default: return std::nullopt;
    }
}

std::optional<double> float_unbounded(const Json& v) {
    if (!is_big_integer(v)) return float_of(v);
    const std::string text = big_integer_text(v);
    return std::strtod(text.c_str(), nullptr);  // beyond a double: the infinity of its sign
}

// The fallback covers only values that have no float reading. False gives 0.0, and the overflow
// error for a huge integer still reaches the caller.
double float_or(const Json& v, double fallback) { return float_of(v).value_or(fallback); }

double float_or_zero(const Json& v) {
    // Tested first so that null, "" and [] give 0.0 instead of an error. NaN is true-like and is
    // returned as NaN.
    if (!is_present(v)) return 0.0;
    if (auto f = float_of(v)) return *f;
    if (v.is_string()) throw std::invalid_argument("could not convert string to float: " + py_repr(v));
    throw TypeError(std::string("float() argument must be a string or a real number, not '") + py_type_name(v) + "'");
}

std::vector<Json> elements_of(const Json& v) {
    std::vector<Json> out;
    // False-like values of any type end here, so 0 gives an empty list while 5 reaches the
    // TypeError below.
    if (!is_present(v)) return out;
    switch (v.type()) {
        case Json::value_t::array: out.assign(v.begin(), v.end()); break;
        case Json::value_t::object:
            for (const auto& [name, _] : v.items()) out.emplace_back(name);
            break;
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            for (size_t pos = 0; pos < s.size();) {
                // utf8_next moves pos past one character and the bytes in between become one
                // element: a two-byte letter followed by "!" gives two elements from three bytes.
                const size_t start = pos;
                utf8_next(s, pos);
                out.emplace_back(s.substr(start, pos - start));
            }
            break;
        }
        default: throw TypeError(std::string("'") + py_type_name(v) + "' object is not iterable");
    }
    return out;
}

}  // namespace sh::lenient
