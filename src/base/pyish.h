#pragma once
// The host runtime's value semantics, where the system's behaviour is defined
// by them: white space and strip(), lower(), repr(). Its truth value and str()
// are lenient::is_present and lenient::host_text (base/lenient.h), the names
// the core reads loose values by.
// Each is checked against the host's own results by a table in the tests.
#include <string>
#include <vector>
#include <string_view>

#include "base/json.h"

namespace sh {

// The host's str.isspace() for one character.
bool py_isspace(char32_t cp);
// Whether the character ends a line for the host's str.splitlines() (a CR
// before an LF still counts once: the caller joins the pair).
bool py_line_boundary(char32_t cp);
// The text's lines (str.splitlines()), each trimmed as strip() does, blank
// ones dropped; also_split (an ASCII character, or 0) separates as a line end does.
std::vector<std::string> py_trimmed_lines(std::string_view text, char also_split = 0);

std::string_view py_strip(std::string_view text);
std::string_view py_lstrip(std::string_view text);
std::string_view py_rstrip(std::string_view text);

// Full Unicode lower-case mapping, as the host's str.lower().
std::string py_lower(std::string_view text);
// Full Unicode upper-case mapping, as the host's str.upper().
std::string py_upper(std::string_view text);

// type(value).__name__ of the equivalent host object ("NoneType", "int", ...).
const char* py_type_name(const Json& value);

// repr() of a value as the host would print the equivalent object:
// None/True/False, 'text' with the host's quoting and escapes, [..], {..: ..}.
std::string py_repr(const Json& value);
std::string py_repr_str(std::string_view text);

}  // namespace sh
