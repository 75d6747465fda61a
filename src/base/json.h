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

// Reads JSON text the way the host's reader does: members keep their order, a
// repeated key keeps its first place and takes the last value, NaN/Infinity/
// -Infinity are numbers, integers stay exact within 64 bits (larger ones
// become floats). Throws JsonError on malformed text or excessive depth.
Json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The writer's layouts. `compact` is what the gateway is sent (no spaces,
// non-ASCII as is); `spaced` with `ascii` is the host's default dumps().
struct JsonStyle {
    bool spaced = false;      // ", " and ": " instead of "," and ":"
    bool ascii = false;       // escape DEL and non-ASCII as \uXXXX
    bool sort_keys = false;
};
inline constexpr JsonStyle kCompact{false, false, false};
inline constexpr JsonStyle kHostDefault{true, true, false};
inline constexpr JsonStyle kHostDefaultRaw{true, false, false};

// Throws JsonError for a binary value or excessive depth.
std::string dump_json(const Json& value, JsonStyle style = kCompact);

// Building blocks shared with writers of other value trees.
void append_json_string(std::string& out, std::string_view utf8, bool ascii);
void append_json_float(std::string& out, double value);  // repr form, NaN/Infinity words

}  // namespace sh
