#pragma once
// The one record type of the core, and its text forms.
//
// Records keep their members in the order they were written (the host's dicts
// do too), so `ordered_json` is the value type everywhere.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sh {

using Json = nlohmann::ordered_json;

// Deep enough for every real record; a deeper text or value is refused rather
// than walked recursively into a stack overflow.
inline constexpr int kMaxJsonDepth = 512;

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- integers beyond 64 bits
//
// The host's integers have no size limit; the record type's stop at 64 bits.
// A larger one keeps its digits as a big integer: a binary value of subtype
// kBigIntegerSubtype whose bytes are its decimal text ("-" first when
// negative), as str() of the host's int writes it. The JSON reader and
// writer, the host conversion (py/json_py.h) and the host-like readings
// (base/pyish.h, base/lenient.h: str, repr, truth, int, float) all know it.
// Other code tests for one with is_big_integer(v) (never v.is_binary(): a
// plain binary value is the host's bytes) and reads it with
// big_integer_text(v); a value that fits 64 bits is never a big integer.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x6269;  // "bi"

// The big integer of a decimal text: optional "-", then digits with no
// leading zero. The caller guarantees the form and that it is beyond 64 bits.
Json big_integer(std::string_view decimal_text);
bool is_big_integer(const Json& v);
// The decimal text of a big integer; "" for any other value.
std::string big_integer_text(const Json& v);

// Reads JSON text the way the host's reader does: members keep their order, a
// repeated key keeps its first place and takes the last value, NaN/Infinity/
// -Infinity are numbers, integers stay exact (beyond 64 bits as a big
// integer, up to the host's 4300 digits). Throws JsonError on malformed text
// or excessive depth.
Json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The writer's layouts. `compact` is what the gateway is sent (no spaces,
// non-ASCII as is); `spaced` with `ascii` is the host's default dumps().
struct JsonStyle {
    bool spaced = false;  // ", " and ": " instead of "," and ":"
    bool ascii = false;   // escape DEL and non-ASCII as \uXXXX
    bool sort_keys = false;
};
inline constexpr JsonStyle kCompact{false, false, false};
inline constexpr JsonStyle kHostDefault{true, true, false};
inline constexpr JsonStyle kHostDefaultRaw{true, false, false};

// Throws JsonError for a binary value (other than a big integer, written as
// its digits) or excessive depth.
std::string dump_json(const Json& value, JsonStyle style = kCompact);

// JSON that was escaped into a string of another record (\" before each
// quote), with its plain quotes back: every backslash right before a quote
// dropped, nothing else changed.
std::string unescape_quotes(std::string_view text);

// Building blocks shared with writers of other value trees.
void append_json_string(std::string& out, std::string_view utf8, bool ascii);
void append_json_float(std::string& out, double value);  // repr form, NaN/Infinity words

}  // namespace sh
