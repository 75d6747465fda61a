#pragma once
// Where a WebSocket connection goes: the parsed ws:// or wss:// address, the
// address override that tests use to point marketplace host names at loopback
// fakes, and the rule that plain ws:// only ever talks to this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sh::net {

struct WebSocketUrl {
    bool secure = false;  // wss://
    std::string host;     // as written, without IPv6 brackets
    std::uint16_t port = 0;
    std::string target;       // path and query, at least "/"
    std::string host_header;  // host, bracketed for IPv6, ":port" when not the default
};

// Parses "ws://host[:port][/path][?query]" or "wss://…". The scheme is case-
// insensitive; user info is refused; a fragment is dropped. Nullopt with
// `error` set when the text is no such address.
std::optional<WebSocketUrl> parse_websocket_url(std::string_view text, std::string* error = nullptr);

// The address that STALLHAND_RESOLVE maps host:port to, if any: the same
// setting the HTTP session hands to curl, entries "HOST:PORT:ADDRESS" (PORT
// may be "*", ADDRESS may be bracketed IPv6) separated by ",", ";" or white
// space. Host names compare case-insensitively.
std::optional<std::string> resolve_override(std::string_view host, std::uint16_t port);
// The same over an explicit setting text (for tests and for callers that
// already read it).
std::optional<std::string> resolve_override_in(std::string_view setting_text, std::string_view host,
                                               std::uint16_t port);

// 127.0.0.0/8, ::1 (also as an IPv4-mapped address) or "localhost".
bool is_loopback_host(std::string_view host);

// Whether a connection to url may go out: wss:// always (the peer is verified);
// ws:// only when the host, or the address the resolve setting maps it to, is
// loopback. `why` receives the reason of a refusal.
bool connection_allowed(const WebSocketUrl& url, std::string* why = nullptr);

}  // namespace sh::net
