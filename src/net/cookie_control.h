#pragma once
// A cookie travels inside one header line, so a control byte in its name or
// value would end that line (CR, LF: the rest becomes a header of its own) or
// cut it (NUL). Such a cookie is dropped before it reaches the wire, with a
// warning that names it and never shows its value (cookies are secrets).
// Bytes 0x80-0xFF are ordinary cookie bytes. Any thread.
#include <string>
#include <string_view>

namespace sh::net {

// A byte 0x00-0x1F or 0x7F.
bool holds_control_byte(std::string_view bytes);

// False, after the warning, for a cookie a header line cannot carry.
bool cookie_fits_header(std::string_view name, std::string_view value);

// A Cookie header value ("a=1; b=2") without the pairs that hold a control
// byte, each dropped one warned about by name; unchanged when none does.
std::string cookie_header_without_control_bytes(std::string_view header);

}  // namespace sh::net
