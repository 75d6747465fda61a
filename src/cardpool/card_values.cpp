#include "cardpool/card_values.h"

#include <unicode/uchar.h>

#include <cmath>

#include "base/pycoerce.h"
#include "base/pyish.h"
#include "base/utf8.h"

namespace sh::cardpool {

std::string text_or_empty(const Json& v) { return py_truthy(v) ? py_str(v) : std::string(); }

bool is_digit_char(char32_t cp) {
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (size_t pos = 0; pos < text.size();)
        if (!is_digit_char(utf8_next(text, pos))) return false;
    return true;
}

std::vector<Json> elements_of(const Json& v) {
    std::vector<Json> out;
    if (!py_truthy(v)) return out;
    switch (v.type()) {
        case Json::value_t::array:
            out.assign(v.begin(), v.end());
            break;
        case Json::value_t::object:
            for (const auto& [name, _] : v.items()) out.emplace_back(name);
            break;
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            for (size_t pos = 0; pos < s.size();) {
                const size_t start = pos;
                utf8_next(s, pos);
                out.emplace_back(s.substr(start, pos - start));
            }
            break;
        }
        default:
            throw TypeError(std::string("'") + py_type_name(v) + "' object is not iterable");
    }
    return out;
}

std::int64_t int_of(const Json& v) {
    if (auto n = py_int_of(v)) return *n;
    if (v.is_string()) throw std::invalid_argument("invalid literal for int() with base 10: " + py_repr(v));
    if (v.is_number_float()) {
        if (std::isnan(v.get<double>())) throw std::invalid_argument("cannot convert float NaN to integer");
        throw std::overflow_error("cannot convert float infinity to integer");
    }
    throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                    py_type_name(v) + "'");
}

double float_or_zero(const Json& v) {
    if (!py_truthy(v)) return 0.0;
    if (auto f = py_float_of(v)) return *f;
    if (v.is_string()) throw std::invalid_argument("could not convert string to float: " + py_repr(v));
    throw TypeError(std::string("float() argument must be a string or a real number, not '") + py_type_name(v) + "'");
}

}  // namespace sh::cardpool
