#pragma once
// The cookie jar of one HTTP session: the account's login state.
//
// One cookie per (domain, path, name), where ".goofish.com" and "goofish.com"
// are the same domain: a token the server rotates replaces the one the
// account's cookie string brought instead of standing beside it. Every
// operation is one step under the jar's lock, so no request ever sees a
// half-replaced jar. Names and values are text: what a peer sets arrives
// read as Latin-1 and the Cookie header goes out the same way
// (net/header_text.h), so a peer's cookie returns as the bytes it sent.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/form_encoding.h"
#include "net/url_parts.h"

namespace sh::net {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dot; "" goes to every host
    std::string path = "/";
    bool host_only = false;               // set by an answer without Domain: that host only
    bool secure = false;                  // sent over https only
    std::optional<std::int64_t> expires;  // epoch seconds; none: until cleared
    std::uint64_t created = 0;            // first set (kept on replacement): send order
    std::uint64_t updated = 0;            // last set: decides a lookup by name
};

class CookieJar {
public:
    // Sets a cookie for `domain` (with or without its leading dot; "" for
    // every host) and `path`, without expiry.
    void set(std::string_view name, std::string_view value, std::string_view domain, std::string_view path = "/");
    // The value of the most recently set live cookie of that name.
    std::optional<std::string> get(std::string_view name) const;
    std::string value(std::string_view name) const { return get(name).value_or(std::string()); }
    void clear();
    // clear() and then set() of every pair, in order, as one step.
    void replace_all(const Fields& pairs, std::string_view domain, std::string_view path = "/");
    // Name -> value with each name once (where it was first set) holding the
    // value a lookup by name gives.
    Fields flatten() const;
    std::vector<Cookie> snapshot() const;
    size_t size() const;

    // Stores the Set-Cookie header values of an answer from `url`: cookies
    // whose Domain does not cover the host are refused, Max-Age=0 or an
    // Expires in the past deletes. `now` is epoch seconds.
    void store_from_response(const UrlParts& url, const std::vector<std::string>& set_cookie_values);
    void store_from_response(const UrlParts& url, const std::vector<std::string>& set_cookie_values, std::int64_t now);
    // The Cookie header value for a request to `url`: "a=1; b=2", "" for none.
    std::string header_for(const UrlParts& url) const;
    std::string header_for(const UrlParts& url, std::int64_t now) const;
    // header_for(url) and get(name) taken in one step: a request signed with
    // a cookie's value must carry that very value, even while another
    // thread's answer replaces it.
    struct HeaderWithValue {
        std::string header;
        std::optional<std::string> value;
    };
    HeaderWithValue header_with_value(const UrlParts& url, std::string_view name) const;

private:
    const Cookie* latest_locked(std::string_view name, std::int64_t now) const;
    std::string header_locked(const UrlParts& url, std::int64_t now) const;
    void put_locked(Cookie cookie);
    void erase_locked(std::string_view domain, std::string_view path, std::string_view name);

    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    std::uint64_t counter_ = 0;
};

// Cookie expiry is compared with the peer's calendar dates, so it uses the
// real wall clock (not the test-scalable one).
std::int64_t cookie_clock_now();

// host == domain, or host ends with "." + domain (never for an IP address).
bool domain_matches(std::string_view host, std::string_view domain);

}  // namespace sh::net
