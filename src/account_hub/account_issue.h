#pragma once
// What the admin user interface should ask the user to do about one account,
// read from the account's status record: nothing, pass the marketplace's risk
// control by hand, log in again by QR code, or see another connection failure.
//
// Threads: pure functions of their arguments; any thread, no lock.
#include <array>
#include <string_view>

#include "base/json.h"

namespace sh::hub {

// Fragments of an error text that mean the marketplace's risk control; matched
// case-sensitively against the text as it is.
inline constexpr std::array<std::string_view, 4> RISK_HINTS = {"风控", "滑块", "二次验证", "RGV587"};
// Fragments that mean the login state is no longer valid; matched against the
// lower-cased text.
inline constexpr std::array<std::string_view, 5> COOKIE_HINTS = {"cookie", "登录态", "凭证", "session_expired",
                                                                 "token"};
// The text of a "cookie" issue when a new login is flagged without an error.
inline constexpr std::string_view RELOGIN_TEXT = "登录态已失效，需要重新扫码登录";

// {"kind": "" | "risk" | "cookie" | "conn", "text": ...} for a status record
// `snap` (an object; only "connected", "last_error" and "need_relogin" are
// read, missing ones count as absent) of an account whose start was asked for
// (`running`) or not. Throws std::invalid_argument when `snap` is no object.
Json classify_issue(const Json& snap, bool running);

}  // namespace sh::hub
