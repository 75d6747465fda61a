/*
 * Reads loosely typed JSON by Python-like rules for text, integers and truth. Lookups build on
 * each other: member finds a key, truthy_member also drops falsy values, and the text, object and
 * error readers sit on top of that. Pointers and references handed out lead into the caller's JSON
 * or to a shared static value, so the caller must keep its JSON alive and unchanged while using
 * them.
 */
#include "market_apis/host_values.h"

#include <cmath>
#include <stdexcept>

#include "base/pycoerce.h"
#include "base/pyish.h"
#include "market_apis/gateway_answer.h"

namespace sh::market {

std::string text_of(const Json& v) { return py_str(v); }

std::int64_t int_arg(const Json& v) {
    // NaN and infinity have no integer value, so they are refused here, each with its own message,
    // before the general conversion.
    if (v.is_number_float()) {
        const double x = v.get<double>();
        if (std::isnan(x)) throw std::invalid_argument("cannot convert float NaN to integer");
        if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    }
    bool saturated = false;
    const std::optional<std::int64_t> n = py_int_of(v, &saturated);
    // Tested before n is used, so an out-of-range number raises instead of passing as some other
    // integer.
    if (saturated) throw std::overflow_error("integer out of range: " + py_repr(v));
    if (n) return *n;
    if (v.is_string()) throw std::invalid_argument("invalid literal for int() with base 10: " + py_repr(v));
    throw std::invalid_argument(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                                py_type_name(v) + "'");
}

bool holds_non_finite(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float: return !std::isfinite(v.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& item : v)
                if (holds_non_finite(item)) return true;
            return false;
        default: return false;
    }
}

std::string request_text(const Json& data) {
    // JSON has no form for NaN or infinity; one at any depth stops the request before any text is
    // made.
    if (holds_non_finite(data)) throw std::invalid_argument("Out of range float values are not JSON compliant");
    return dump_json(data, kCompact);
}

const Json& empty_object() {
    static const Json empty = Json::object();
    return empty;
}

// A non-object and a missing key both give nullptr, while a key that holds null gives a pointer to
// that null.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

const Json* truthy_member(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && py_truthy(*v) ? v : nullptr;
}

// Only an absent key takes the fallback; a stored null is returned as null.
Json member_or(const Json& obj, std::string_view key, Json fallback) {
    const Json* v = member(obj, key);
    return v ? *v : std::move(fallback);
}

std::string text_member(const Json& obj, std::string_view key) {
    const Json* v = truthy_member(obj, key);
    return v ? text_of(*v) : std::string();
}

const Json& object_member(const Json& obj, std::string_view key) {
    const Json* v = truthy_member(obj, key);
    if (!v) return empty_object();
    if (!v->is_object())
        throw AnswerShapeError(std::string("'") + py_type_name(*v) + "' object has no attribute 'get' (" + std::string(key) + ")");
    return *v;
}

// Unlike object_member, a truthy value of the wrong type reads as an empty object instead of
// throwing.
const Json& object_member_lenient(const Json& obj, std::string_view key) {
    const Json* v = truthy_member(obj, key);
    return v && v->is_object() ? *v : empty_object();
}

const Json* error_of(const Json& result) { return truthy_member(result, "error"); }

const Json& item_status_map() {
    static const Json map = Json{{"0", "在售"}, {"1", "已下架"}};
    return map;
}

std::string normalize_item_status(const Json& code) {
    // Only null counts as missing: the integer 0 is the commonest status.
    if (code.is_null()) return "未知";
    // The integer 1 and the text " 1 " both become "1" and map to "已下架"; an unmapped 7 comes back
    // as "7".
    const std::string text(py_strip(text_of(code)));
    if (text.empty()) return "未知";
    const Json& map = item_status_map();
    const auto it = map.find(text);
    return it != map.end() ? it->get<std::string>() : text;
}

}  // namespace sh::market
