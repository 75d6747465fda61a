#pragma once
// Lenient readers of loosely typed configuration values, shared by every part
// of the reply plans: the host's truth value and text form of a value, a
// switch, a bounded whole number and a text cut to a character budget.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::plans {

// A stored value that cannot be walked where a list is expected (a number or
// true under `item_rules`); the host sees a TypeError.
struct PlanTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The budget of clip() when the one it is given is unusable.
inline constexpr std::int64_t kDefaultDescMax = 400;

// A value counts as present when the host would find it truthy.
bool present(const Json& v);

// "The text of" a value: empty for null, false, zero, "", [] and {}; else its
// host text form (numbers in decimal, floats as the host prints them).
std::string text_of(const Json& v);

// The text of a value, trimmed of white space at both ends.
std::string trimmed_text_of(const Json& v);

// obj[key] when obj is an object holding the key, else null.
const Json& member(const Json& obj, const char* key);

// A switch: null gives `dflt`; booleans as they are; numbers by != 0; any
// other value by its text, trimmed and lower-cased: "", "0", "false", "no",
// "off" and "none" are false, everything else is true.
bool as_bool(const Json& v, bool dflt = false);

// A whole number read through the value's text form as a decimal float and
// truncated toward zero, else `dflt`; then clamped: above hi becomes hi, then
// below lo becomes lo.
std::int64_t as_int(const Json& v, std::int64_t dflt, std::int64_t lo, std::int64_t hi);

// The value's text (falsy gives ""), trimmed; when longer than the budget n
// (read as the host's int(); unusable gives 400; 0 or less means no cut), its
// first n characters with trailing white space removed and "…" appended.
std::string clip(const Json& s, const Json& n);
std::string clip(std::string_view s, std::int64_t n);

}  // namespace sh::plans
