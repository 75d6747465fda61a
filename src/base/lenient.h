#pragma once
// The one way the core reads loosely typed values (configuration sections,
// stored records, the host's arguments, the marketplace's answers) the way
// the host runtime would: its truth value, its text form str(), its int() and
// float(), its "obj.get(key) or default" and its iteration, with the host's
// error kinds where a reading is refused.
//
// The host's operations on texts and numbers themselves (strip(), lower(),
// repr(), float() of a text, ...) are base/pyish.h; these read Json values
// and record members through them.
//
// Two text readings that are easily confused have their own names:
// host_text(v) is str(v) of any value (0 -> "0"); text_or_empty(v) is
// (str(v) if v else ""), so a false-like value (0, "", [], None) reads "".
// The readers of a member as text differ the same way; their table is below.
//
// Threads: pure functions of their arguments; any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sh::lenient {

// The host's TypeError (its ValueError is std::invalid_argument, its
// OverflowError std::overflow_error).
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- truth and text

// bool(v): null, false, 0, 0.0, "", [] and {} are false.
bool is_present(const Json& v);
// str(v): a text unchanged, an integer its decimal text, a float its repr,
// anything else as the host would print it.
std::string host_text(const Json& v);
// str(v) for a true-like value, "" for a false-like one.
std::string text_or_empty(const Json& v);
// text_or_empty(v) trimmed of white space at both ends (the host's strip()).
std::string trimmed_text_or_empty(const Json& v);

// ---- members of an object (anything else has none)

// obj[key] when obj is an object that has the member, else nullptr.
const Json* find_member(const Json& obj, std::string_view key);
// obj[key] when present, else a null value (which lives for the process).
const Json& member_or_null(const Json& obj, std::string_view key);
// obj.get(key) when it is true-like, else nullptr.
const Json* truthy_member(const Json& obj, std::string_view key);
// obj.get(key, fallback): the member when present (null included), else fallback.
Json member_or(const Json& obj, std::string_view key, Json fallback);
// An empty object that lives for the process.
const Json& empty_object();

// A member read as text. Each reader reads the member's str() and differs
// from the others only in which members it reads as "" instead:
//
//   reader                     "" for                         so that
//   member_text_if_truthy      missing, null, false-like      0 -> "", False -> ""
//   member_trimmed_if_truthy   the same; the rest stripped    " x " -> "x"
//   member_text_if_not_null    missing, null                  0 -> "0", [] -> "[]"
//   member_text_if_found       missing only                   null -> "None"
//   member_text_if_string      missing, anything but a text   7 -> ""

// str(obj.get(key) or ""): text_or_empty of the member.
std::string member_text_if_truthy(const Json& obj, std::string_view key);
// str(obj.get(key) or "").strip(): trimmed_text_or_empty of the member.
std::string member_trimmed_if_truthy(const Json& obj, std::string_view key);
// str(obj[key]) of a member that is there and not null.
std::string member_text_if_not_null(const Json& obj, std::string_view key);
// str(obj.get(key, "")): host_text of a member that is there.
std::string member_text_if_found(const Json& obj, std::string_view key);
// obj[key] when it is a text: no other value is read as one.
std::string member_text_if_string(const Json& obj, std::string_view key);

// ---- switches and numbers

// A switch: null gives `dflt`; booleans as they are; numbers by != 0 (NaN is
// true); any other value by its text, trimmed and lower-cased: "", "0",
// "false", "no", "off" and "none" are false, everything else is true.
bool switch_of(const Json& v, bool dflt = false);
// A whole number read through the value's text form as a decimal float and
// truncated toward zero (numbers and texts only), else `dflt`; then clamped:
// above hi becomes hi, then below lo becomes lo.
std::int64_t bounded_int(const Json& v, std::int64_t dflt, std::int64_t lo, std::int64_t hi);
// int(v) that never stands in some other integer: integers, booleans,
// decimal texts (the host's rules) and floats (truncated). A NaN, an
// infinity or a value beyond 64 bits is refused (std::overflow_error for the
// infinities and the too large, TypeError for a type int() refuses,
// std::invalid_argument otherwise).
std::int64_t exact_int(const Json& v);
// int(v) with the host's error kinds: std::invalid_argument for a text that
// is no integer and for NaN, std::overflow_error for an infinity, TypeError
// for a type int() refuses. A value beyond 64 bits saturates.
std::int64_t host_int(const Json& v);
// float(v): booleans, numbers and texts as the host reads them; nothing for
// what it refuses (null, lists, objects, a text that is no number). A big
// integer beyond a double throws std::overflow_error, as the host's does.
std::optional<double> float_of(const Json& v);
// float(v) as an amount reads it: a big integer beyond a double is the
// infinity of its sign (a number too large to use) instead of the host's
// OverflowError; everything else as float_of.
std::optional<double> float_unbounded(const Json& v);
double float_or(const Json& v, double fallback);
// float(v) for a true-like value, 0.0 for a false-like one; the host's errors
// (std::invalid_argument for a text, TypeError for another type) otherwise.
double float_or_zero(const Json& v);

// ---- iteration

// What `for x in (v or [])` visits: a list's entries, an object's member
// names, a text's characters. Other true-like values are not iterable (TypeError).
std::vector<Json> elements_of(const Json& v);

}  // namespace sh::lenient
