#pragma once
// The cookie text and marketplace user id of a completed login, chosen from
// every cookie its session collected.
//
// A login answer sets one name (unb, cookie2) under several domains at once,
// so a lookup by name is ambiguous: cookies are split into the marketplace
// group (domain containing "goofish") and the rest, the first cookie of a name
// wins within a group, and the marketplace group's value wins over the other
// group's while keeping the other group's place.
//
// Pure functions: any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/cookie_jar.h"

namespace sh::scan {

struct JarCookie {
    std::string name;
    std::optional<std::string> value;  // absent: left out entirely
    std::string domain;
};

struct LoginCookies {
    std::string cookie_text;  // "a=1; b=2"
    std::string user_id;      // "" when there is no usable unb
};

// Cookies in the jar's own order (first set first).
LoginCookies serialize_cookies(const std::vector<JarCookie>& jar);
// The live cookies of a session's jar, in the jar's order.
std::vector<JarCookie> jar_cookies(const net::CookieJar& jar);

}  // namespace sh::scan
