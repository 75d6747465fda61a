#pragma once
// The date of a cookie's Expires attribute, read the lenient way browsers
// read it (RFC 6265, 5.1.1): servers write every date form there is. A pure
// function: any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace sh::net {

// Seconds since the UNIX epoch (the date is taken as UTC); nullopt when the
// text holds no valid date.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

}  // namespace sh::net
