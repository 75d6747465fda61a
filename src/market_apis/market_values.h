#pragma once
// The market's own readings of what it sends and is answered, on top of the
// lenient readers (base/lenient.h): the one way request data becomes text,
// answer members that must hold an object, the error member of a result and
// the item status as display text.
//
// Threads: pure functions; any thread.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/lenient.h"

namespace sh::market {

// The request data as sent and signed: compact JSON, members in the order
// they were built, non-ASCII as is. Refuses (std::invalid_argument) a value
// holding a NaN or an infinity: those have no JSON form the gateway reads.
std::string request_text(const Json& data);

// True when `v` holds a float that is NaN or infinite, at any depth.
bool holds_non_finite(const Json& v);

// (obj.get(key) or {}) where the answer is expected to hold an object there:
// a missing or falsy member reads as {}, a truthy non-object throws
// AnswerShapeError (an answer of an unexpected shape reaches the caller).
const Json& object_member(const Json& obj, std::string_view key);
// The same, but a member that is not an object simply reads as {}.
const Json& object_member_lenient(const Json& obj, std::string_view key);

// The error member of a result when it is truthy, else nullptr.
const Json* error_of(const Json& result);

// The platform's item status code as display text: null -> "未知", "0" ->
// "在售", "1" -> "已下架", anything else trimmed and passed through ("" -> "未知").
std::string normalize_item_status(const Json& code);

// ITEM_STATUS_MAP: {"0": "在售", "1": "已下架"}.
const Json& item_status_map();

}  // namespace sh::market
