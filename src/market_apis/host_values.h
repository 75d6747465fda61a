#pragma once
// How the business operations read the loosely typed values they are given
// and answered: the host's str() and int() of an argument, its "x or default"
// reading of answer members, and the one way request data becomes text.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::market {

// str(v): a text unchanged, an integer its decimal text, a float its repr,
// anything else as the host would print it.
std::string text_of(const Json& v);

// int(v) for a request member (page, rows, rating, ...): integers, booleans,
// decimal texts (the host's rules) and floats (truncated). A NaN, an
// infinity or a value beyond 64 bits is refused (std::overflow_error for the
// infinities and the too large, std::invalid_argument otherwise), never
// turned into some integer: the request is not sent.
std::int64_t int_arg(const Json& v);

// The request data as sent and signed: compact JSON, members in the order
// they were built, non-ASCII as is. Refuses (std::invalid_argument) a value
// holding a NaN or an infinity: those have no JSON form the gateway reads.
std::string request_text(const Json& data);

// True when `v` holds a float that is NaN or infinite, at any depth.
bool holds_non_finite(const Json& v);

// obj[key] when obj is an object that has the member, else nullptr.
const Json* member(const Json& obj, std::string_view key);
// obj.get(key) or <empty>: the member when it is truthy, else nullptr.
const Json* truthy_member(const Json& obj, std::string_view key);
// obj.get(key, fallback): the member when present (null included), else fallback.
Json member_or(const Json& obj, std::string_view key, Json fallback);
// str(obj.get(key) or ""): "" for a missing or falsy member.
std::string text_member(const Json& obj, std::string_view key);

// (obj.get(key) or {}) where the answer is expected to hold an object there:
// a missing or falsy member reads as {}, a truthy non-object throws
// AnswerShapeError (an answer of an unexpected shape reaches the caller).
const Json& object_member(const Json& obj, std::string_view key);
// The same, but a member that is not an object simply reads as {}.
const Json& object_member_lenient(const Json& obj, std::string_view key);

const Json& empty_object();

// The error member of a result when it is truthy, else nullptr.
const Json* error_of(const Json& result);

// The platform's item status code as display text: null -> "未知", "0" ->
// "在售", "1" -> "已下架", anything else trimmed and passed through ("" -> "未知").
std::string normalize_item_status(const Json& code);

// ITEM_STATUS_MAP: {"0": "在售", "1": "已下架"}.
const Json& item_status_map();

}  // namespace sh::market
