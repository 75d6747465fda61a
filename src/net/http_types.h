#pragma once
// What one HTTP request asks for and what comes back: plain values, owned by
// the caller; send() only reads a request, so one may serve several threads.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "net/form_encoding.h"

namespace sh::net {

// What kind of failure left a request without an answer, for callers that
// must describe it without the address (which may carry a secret).
enum class HttpFailure {
    connect,    // bad address, refused, unreachable, TLS refused, request not written
    timeout,    // no byte for the read time-out (or no connection in time)
    read,       // the answer was cut off or could not be read
    too_large,  // the body went past the bound (the session's, or the request's tighter one)
};

// No answer: refused, unreachable, timed out, TLS refused, cut off, or an
// answer body larger than the session's bound. The text names the address
// without its query, never headers or body.
struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
    HttpError(const std::string& what, bool maybe_delivered, HttpFailure kind = HttpFailure::connect)
        : std::runtime_error(what), maybe_delivered(maybe_delivered), kind(kind) {}
    // Some of the request had gone out when the exchange failed (or an
    // earlier hop had been answered), so the peer may have acted on it.
    // False only when nothing was written: refused, unreachable, TLS failed.
    bool maybe_delivered = false;
    HttpFailure kind = HttpFailure::connect;
};

// One part of a multipart/form-data body: a plain field (data only) or a
// file (filename set; content from `data`, or streamed from `file_path`).
struct MultipartPart {
    std::string name;
    std::string data;
    std::string file_path;
    std::string filename;
    std::string content_type;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;                       // absolute; may already hold a query
    Fields query;                          // appended in this order, form-encoded
    Fields headers;                        // on top of the session's defaults (same name: replaces)
    std::optional<Fields> form;            // application/x-www-form-urlencoded body
    std::optional<std::string> body;       // a raw body
    std::vector<MultipartPart> multipart;  // multipart/form-data body
    // Seconds of clock time for connecting (TLS included), within the deadline.
    double connect_timeout = 20;
    // The request's one deadline, in seconds of clock time from the start of
    // send(): connecting, every redirect hop and the whole answer. Bytes that
    // trickle in do not extend it, so a slow peer cannot hold the caller's
    // thread longer than this.
    double read_timeout = 20;
    bool follow_redirects = true;
    // A connection of its own, closed afterwards. libcurl re-sends a request
    // by itself when a pooled connection turns out dead; a request that must
    // not go out twice asks for this.
    bool fresh_connection = false;
    // Straight to the address, never through a proxy the environment names
    // (for peers on this machine, such as a browser's debugging port).
    bool direct = false;
    // At most this many body bytes (after content decoding) are taken from
    // an answer; beyond that the exchange ends with HttpFailure::too_large.
    // 0: no cap of this request's own.
    std::size_t max_body_bytes = 0;
    // The Cookie header of the first hop, taken from the jar by the caller
    // together with a value it signed the request with; redirects take the
    // jar's own again. Ignored when the headers hold a Cookie.
    std::optional<std::string> first_hop_cookie;
};

struct HttpResponse {
    long status = 0;
    std::string url;  // the address that answered (after redirects)
    Fields headers;   // of the final answer, in order, names as sent, values read as Latin-1
    std::string body;

    // The first header of that name (case-insensitive), "" when absent.
    std::string header(std::string_view name) const;
    // The body as text: bytes that are not UTF-8 become U+FFFD, as the
    // host reads an answer, so no answer can fail to decode.
    std::string text() const;
    // The body as JSON whatever the status (text() parsed); throws JsonError
    // when it is not.
    Json json() const;
};

}  // namespace sh::net
