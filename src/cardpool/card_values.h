#pragma once
// How card-stock code reads loosely typed values: as the host runtime would
// (its text form, truth value, iteration, int() and float()), with the host's
// error kinds, so the admin interface sees the errors it knows.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sh::cardpool {

// The host's TypeError (ValueError is std::invalid_argument, OverflowError std::overflow_error).
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A false-like value gives the empty text; anything else its text form.
std::string text_or_empty(const Json& v);

// str.isdigit() of one character: Unicode numeric type Decimal or Digit.
bool is_digit_char(char32_t cp);
// Non-empty and made of such characters only.
bool all_digits(std::string_view text);

// What `for x in (value or [])` visits: a list's entries, an object's member
// names, a text's characters. Other true-like values are not iterable (TypeError).
std::vector<Json> elements_of(const Json& v);

// int(v) for a true-like value; the host's errors for what it refuses.
std::int64_t int_of(const Json& v);
// float(v) for a true-like value; 0.0 for a false-like one.
double float_or_zero(const Json& v);

}  // namespace sh::cardpool
