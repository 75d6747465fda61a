/*
 * Parses WebSocket addresses and decides whether a connection to one may go out.
 * parse_websocket_url cuts the text into scheme, authority and target, checks each, and derives
 * the Host header value from the result. connection_allowed then takes that parsed address: secure
 * ones pass, plain ones need a loopback host, either directly or through the override setting.
 * Everything works on text alone, with no name lookup, and keeps no state between calls.
 */
#include "net/websocket_url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/settings.h"

namespace sh::net {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7f give where char is signed.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
// check. `port` is written only on success, which lets a caller preset a default.
bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Returning false lets a caller report and give up in one statement; a null `error` just drops the
// text.
bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// host[:port] of an authority, IPv6 in brackets.
bool split_authority(std::string_view authority, std::string& host, std::string_view& port_text, std::string* error) {
    if (authority.empty()) return fail(error, "no host in WebSocket address");
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail(error, "unclosed IPv6 address in WebSocket address");
        // For "[::1]:9222" the bracket closes at index 4, so the host is "::1", the rest is
        // ":9222" and the port text "9222".
        host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail(error, "malformed host in WebSocket address");
            port_text = rest.substr(1);
            if (port_text.empty()) return fail(error, "empty port in WebSocket address");
        }
    } else {
        const size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = std::string(authority.substr(0, colon));
            port_text = authority.substr(colon + 1);
            // An empty port text means "no port given" to the caller, so a bare trailing colon has
            // to be refused here instead of passing as the default port.
            if (port_text.empty()) return fail(error, "empty port in WebSocket address");
        } else {
            host = std::string(authority);
        }
    }
    if (host.empty()) return fail(error, "no host in WebSocket address");
    return true;
}

struct ResolveEntry {
    std::string host;
    std::optional<std::uint16_t> port;  // nullopt: any port
    std::string address;
};

// One "HOST:PORT:ADDRESS" entry; a leading "+" (curl's "time out
// this entry" mark) is accepted and ignored, a leading "-" (removal) is skipped.
std::optional<ResolveEntry> parse_resolve_entry(std::string_view entry) {
    if (entry.empty() || entry.front() == '-') return std::nullopt;
    if (entry.front() == '+') entry.remove_prefix(1);
    const size_t c1 = entry.find(':');
    if (c1 == std::string_view::npos || c1 == 0) return std::nullopt;
    // Only the first two colons separate fields, so the address keeps its own.
    // "shop.test:443:[::1]" splits at 9 and 13, giving port "443" and, once the brackets are gone,
    // address "::1".
    const size_t c2 = entry.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    ResolveEntry out;
    out.host = ascii_lower(entry.substr(0, c1));
    const std::string_view port_text = entry.substr(c1 + 1, c2 - c1 - 1);
    if (port_text != "*") {
        std::uint16_t port;
        if (!parse_port(port_text, port)) return std::nullopt;
        out.port = port;
    }
    std::string_view address = entry.substr(c2 + 1);
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        address = address.substr(1, close - 1);
    }
    if (address.empty()) return std::nullopt;
    out.address = std::string(address);
    return out;
}

}  // namespace

std::optional<WebSocketUrl> parse_websocket_url(std::string_view text, std::string* error) {
    WebSocketUrl url;
    const size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        fail(error, "WebSocket address lacks a scheme");
        return std::nullopt;
    }
    const std::string scheme = ascii_lower(text.substr(0, scheme_end));
    if (scheme == "wss") url.secure = true;
    else if (scheme != "ws") {
        fail(error, "WebSocket address must use ws:// or wss://");
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme_end + 3);
    // The fragment goes first, so a "/" or "?" inside it cannot be taken for the start of the
    // path.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const size_t path_start = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, path_start);
    // Only the authority is searched, so an "@" in the path or query is still accepted.
    if (authority.find('@') != std::string_view::npos) {
        fail(error, "user info is not allowed in a WebSocket address");
        return std::nullopt;
    }
    std::string_view port_text;
    if (!split_authority(authority, url.host, port_text, error)) return std::nullopt;
    // Refusing spaces and control characters keeps line breaks out of the Host header value built
    // below.
    for (char c : url.host) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\') {
            fail(error, "malformed host in WebSocket address");
            return std::nullopt;
        }
    }
    // The scheme's default is set first and stays unless parse_port overwrites it with an explicit
    // port.
    url.port = url.secure ? 443 : 80;
    if (!port_text.empty() && !parse_port(port_text, url.port)) {
        fail(error, "malformed port in WebSocket address");
        return std::nullopt;
    }
    url.target = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    if (url.target.front() == '?') url.target.insert(0, "/");
    for (char c : url.target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            fail(error, "malformed path in WebSocket address");
            return std::nullopt;
        }
    }
    const bool v6 = url.host.find(':') != std::string::npos;
    url.host_header = v6 ? "[" + url.host + "]" : url.host;
    // The comparison is with the scheme's own default: wss on 443 gives a bare host, wss on 80
    // gives "host:80".
    if (url.port != (url.secure ? 443 : 80)) url.host_header += ":" + std::to_string(url.port);
    return url;
}

// The first matching entry wins. Malformed entries are passed over without a report, as are the
// empty ones between adjacent separators such as ", ".
std::optional<std::string> resolve_override_in(std::string_view setting_text, std::string_view host,
                                               std::uint16_t port) {
    const std::string wanted = ascii_lower(host);
    size_t pos = 0;
    while (pos < setting_text.size()) {
        const size_t end = setting_text.find_first_of(", \t\r\n;", pos);
        const std::string_view entry =
            setting_text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (auto parsed = parse_resolve_entry(entry))
            if (parsed->host == wanted && (!parsed->port || *parsed->port == port)) return parsed->address;
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_override(std::string_view host, std::uint16_t port) {
    return resolve_override_in(setting("STALLHAND_RESOLVE", ""), host, port);
}

bool is_loopback_host(std::string_view host) {
    std::string h = ascii_lower(host);
    // One trailing dot, the mark of a fully qualified name, is dropped so that "localhost."
    // matches too.
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (h == "localhost") return true;
    unsigned char v4[4];
    // inet_pton takes only the full four-part form, so a shorthand such as "127.1" does not count
    // as loopback.
    if (inet_pton(AF_INET, h.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, h.c_str(), v6) == 1) {
        bool zero_head = true;
        // The first ten bytes are zero in both accepted IPv6 forms; the bytes after them tell ::1
        // from a mapped IPv4 address.
        for (int i = 0; i < 10; ++i) zero_head = zero_head && v6[i] == 0;
        if (zero_head && v6[10] == 0 && v6[11] == 0 && v6[12] == 0 && v6[13] == 0 && v6[14] == 0 && v6[15] == 1)
            return true;                                                          // ::1
        if (zero_head && v6[10] == 0xff && v6[11] == 0xff) return v6[12] == 127;  // ::ffff:127.x.y.z
    }
    return false;
}

bool connection_allowed(const WebSocketUrl& url, std::string* why) {
    if (url.secure) return true;
    if (is_loopback_host(url.host)) return true;
    if (auto mapped = resolve_override(url.host, url.port); mapped && is_loopback_host(*mapped)) return true;
    if (why) *why = "plain ws:// is only allowed to a loopback host, not to " + url.host;
    return false;
}

}  // namespace sh::net
