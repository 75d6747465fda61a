#pragma once
// The host runtime's numeric conversions, where the system reads loosely
// typed values the way the host would: float(x), int(x) and '%g' % x.
// float(v) of a value is lenient::float_of (base/lenient.h), written here.
// Checked against the host's own results by a table in the Python tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh {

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

}  // namespace sh
