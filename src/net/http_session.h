#pragma once
// A persistent HTTP session over libcurl, shared by many threads: default
// headers, our own cookie jar, reused connections, DNS and TLS sessions.
//
// Every request verifies TLS peers against the system store (plus one extra
// CA file from the settings, for test peers). Host names can be pinned to
// addresses by a resolve list from the settings, so tests can point the real
// host names at loopback fakes while cookie domains still match.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookie_jar.h"
#include "net/http_types.h"

namespace sh::net {

class CurlTransport;

struct SessionOptions {
    std::string extra_ca_file;          // PEM file trusted besides the system store
    std::vector<std::string> resolve;   // curl resolve entries "host:port:address"

    // STALLHAND_EXTRA_CA_FILE and STALLHAND_RESOLVE (entries separated by ","
    // or white space), read now.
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
    // answer whatever its status. Throws HttpError when there is no answer.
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
