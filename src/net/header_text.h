#pragma once
// Header values between the wire and the core's text. The wire carries
// bytes; the core keeps text as UTF-8. A header value from a peer is read as
// Latin-1 (each byte one character, as the host's HTTP stack reads it), so
// no value can fail to decode; text going out as a header is written back
// as Latin-1 whenever every character fits, so a value read from a peer
// (a cookie, say) goes back as the very bytes it came as. Text that does not
// fit Latin-1 (typed by a user, say) goes out as its UTF-8 bytes. A Cookie
// header is decided pair by pair: each cookie came from its own source, and
// one typed pair must not turn a peer's Latin-1 byte 0xFF into C3 BF.
//
// Thread rule: pure functions.
#include <string>
#include <string_view>

namespace sh::net {

// Bytes of a header value as UTF-8 text (Latin-1 decoding).
std::string header_text(std::string_view bytes);
// UTF-8 text as the header bytes to send: Latin-1 when every character is
// at most U+00FF, else the text unchanged.
std::string header_bytes(std::string_view text);
// A Cookie header's text ("a=1; b=2") as its bytes: header_bytes of each
// pair between the ";" separators.
std::string cookie_header_bytes(std::string_view text);

}  // namespace sh::net
