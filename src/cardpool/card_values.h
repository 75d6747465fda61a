#pragma once
// The digit test of card-stock code (str.isdigit()). Loosely typed values are
// read with base/lenient.h, whose TypeError the admin interface sees as the
// host's own.
#include <string_view>

#include "base/json.h"
#include "base/lenient.h"

namespace sh::cardpool {

// The host's TypeError (ValueError is std::invalid_argument, OverflowError std::overflow_error).
using TypeError = lenient::TypeError;

// str.isdigit() of one character: Unicode numeric type Decimal or Digit.
bool is_digit_char(char32_t cp);
// Non-empty and made of such characters only.
bool all_digits(std::string_view text);

}  // namespace sh::cardpool
