/*
 * Answers str.isdigit() for one character and for whole UTF-8 text by ICU's numeric type, so a
 * superscript two passes and the fraction one half does not.
 */
#include "cardpool/card_values.h"

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace sh::cardpool {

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

}  // namespace sh::cardpool
