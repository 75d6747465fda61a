#pragma once
// A persistent HTTP session over libcurl, shared by many threads: default
// headers, our own cookie jar, reused connections, DNS and TLS sessions.
//
// Every request verifies TLS peers against the system store (plus one extra
// CA file from the settings, for test peers). Host names can be pinned to
// addresses by a resolve list from the settings, so tests can point the real
// host names at loopback fakes while cookie domains still match.
//
// Every answer body is bounded (SessionOptions::max_body): reading stops at
// the bound and the request fails, so no peer can grow the process with an
// endless answer. Every request has one deadline from its start
// (HttpRequest::read_timeout).
//
// Threads: every operation may run on many threads at once. send() blocks the
// calling thread until the answer is whole or the deadline passes: call it
// without the GIL and without holding a lock that other threads wait for.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookie_jar.h"
#include "net/http_types.h"

namespace sh::net {

class CurlTransport;

inline constexpr std::size_t kDefaultMaxBody = std::size_t{64} << 20;  // 64 MiB

struct SessionOptions {
    std::string extra_ca_file;         // PEM file trusted besides the system store
    std::vector<std::string> resolve;  // curl resolve entries "host:port:address"
    // Largest answer body accepted, in bytes after content decoding; a larger
    // one fails the request with HttpError.
    std::size_t max_body = kDefaultMaxBody;

    // STALLHAND_EXTRA_CA_FILE, STALLHAND_RESOLVE (entries separated by "," or
    // white space) and STALLHAND_HTTP_MAX_BODY (bytes; a value that is not a
    // positive whole number keeps the default, with a warning), read now.
    static SessionOptions from_settings();
};

class HttpSession {
public:
    explicit HttpSession(SessionOptions options = SessionOptions::from_settings());
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Default headers, sent with every request in this order.
    void set_default_header(std::string_view name, std::string_view value);
    Fields default_headers() const;
    // "" when absent (case-insensitive).
    std::string default_header(std::string_view name) const;

    CookieJar& cookies() { return jar_; }
    const CookieJar& cookies() const { return jar_; }

    // Sends the request (following redirects unless told not to), stores
    // every Set-Cookie of every answer in the jar, and returns the final
    // answer whatever its status. Throws HttpError when there is no answer,
    // when the deadline passes first, or when a body exceeds the bound.
    HttpResponse send(const HttpRequest& request);

    // POST with a form body; the answer decoded as JSON whatever the status
    // (HttpError, JsonError).
    Json post_form_json(std::string url, Fields query, Fields form, Fields headers, double timeout);

    const SessionOptions& options() const { return options_; }

private:
    SessionOptions options_;
    mutable std::mutex headers_mutex_;
    Fields default_headers_;
    CookieJar jar_;
    std::unique_ptr<CurlTransport> transport_;
};

}  // namespace sh::net
