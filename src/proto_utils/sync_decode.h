#pragma once
// The body of an IM sync push (base64 of one MessagePack value) to JSON text.
#include <string>
#include <string_view>

#include "proto_utils/msgpack_value.h"

namespace sh::proto {

// Never fails for text: when a stage fails the result is an object saying
// what failed ({"error", "raw"}, {"text"} or {"hex", "error"}).
std::string decrypt(std::string_view data);

// The JSON writer's fallback for bytes: their text when they are strict
// UTF-8, else their padded base64.
std::string bytes_as_text(std::string_view bytes);

// JSON text of a decoded value with ", " / ": " separators and non-ASCII as
// is. Throws std::runtime_error for a value without a JSON form (a bytes key).
std::string msg_to_json(const MsgValue& value);

}  // namespace sh::proto
