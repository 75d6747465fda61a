#pragma once
// The host runtime's value semantics, where the system's behaviour is defined
// by them, each under the host's own name: white space, strip(), splitlines(),
// lower(), upper(), type names and repr(); float(), int() and '%g' % x of
// texts and numbers; the text form of a float. Loose values and the members
// of records are read through these by base/lenient.h: its is_present,
// host_text, float_of and exact_int/host_int are the truth value, str(),
// float() and int() of a Json value, with the host's error kinds.
// Each is checked against the host's own results by a table in the tests.
//
// Written in three parts: pyish.cpp (texts, type names, repr),
// pyish_numbers.cpp (reading numbers, '%g'), pyish_float_repr.cpp.
//
// Threads: pure functions of their arguments; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sh {

// ---- texts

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

// ---- values

// type(value).__name__ of the equivalent host object ("NoneType", "int", ...).
const char* py_type_name(const Json& value);

// repr() of a value as the host would print the equivalent object:
// None/True/False, 'text' with the host's quoting and escapes, [..], {..: ..}.
std::string py_repr(const Json& value);
std::string py_repr_str(std::string_view text);

// ---- numbers

// float(text): surrounding white space, Unicode decimal digits, single
// underscores between digits, "nan"/"inf"/"infinity" in any case. Overflow
// gives an infinity, as the host's reader does. nullopt where the host raises.
std::optional<double> py_float_from_text(std::string_view text);

// int(text) in base 10, with the host's white space, digit and underscore
// rules and its limit of 4300 digits. Values beyond 64 bits saturate and set
// *saturated (the host would hold a big integer).
std::optional<std::int64_t> py_int_from_text(std::string_view text, bool* saturated = nullptr);

// int(x) of a float: truncation toward zero; nullopt for NaN and infinities.
std::optional<std::int64_t> py_int_from_float(double x, bool* saturated = nullptr);

// int(text) and int(v) without a bound: the whole number as the host holds
// it, a 64-bit integer or, beyond 64 bits, a big integer (base/json.h) of
// its digits. Booleans are 0/1, floats truncated exactly however large;
// nullopt where int() raises (NaN and infinities among them).
std::optional<Json> py_whole_from_text(std::string_view text);
std::optional<Json> py_whole_of(const Json& v);
// The sign of a whole number from py_whole_of: -1, 0 or 1.
int whole_sign(const Json& whole);

// int(v) of a record value. Booleans are 0/1, numbers convert, texts are
// read as above; null, arrays and objects fail (the host's TypeError). A big
// integer (base/json.h) saturates. float(v) is lenient::float_of.
std::optional<std::int64_t> py_int_of(const Json& v, bool* saturated = nullptr);

// '%g' % x: six significant digits, trailing zeros dropped, exponent form
// below 1e-4 and from 1e6 on ("1.5e+06"), "nan", "inf", "-inf".
std::string py_percent_g(double x);

// repr(x) of a float: the shortest digits that read back to the same double,
// "1.0" rather than "1", exponent form below 1e-4 and from 1e16 on ("1e-05",
// "1e+16"), "nan", "inf", "-inf".
std::string py_float_repr(double value);

}  // namespace sh
