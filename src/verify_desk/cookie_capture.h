#pragma once
// The cookies that travel between the account and the verification browser:
// carried in (cookie_list, open_with_cookie) and read back out (read_cookies,
// build_cookie_str), and the test whether what came back is a working login
// (usable: both markers, then an IM token probe with a client of its own).
//
// Threads: any thread; nothing is shared between calls.
#include <string>
#include <vector>

#include "base/json.h"

namespace sh::desk {

// The browser's cookies of the platform's domains as one cookie string, ""
// on any failure (one warning naming where). Never throws. `unb_values`, when
// given, receives the value of every `unb` cookie of those domains (the
// string keeps only the last one).
std::string read_cookies(int port, std::vector<std::string>* unb_values = nullptr);
// Cookie objects -> "name=value; ..." (domain suffix filter, last value wins
// at the first place). Never throws for a list.
std::string build_cookie_str(const Json& cookies, std::vector<std::string>* unb_values = nullptr);
// Whether the cookie string is a working login. Never throws.
bool usable(const std::string& cookie);
// A stored cookie string -> the DevTools cookie objects, each pair once per
// cookie domain.
Json cookie_list(const std::string& cookie_str);
// Opens the page target's channel, clears the cookies the browser holds on
// the platform's domains (cookie_suffixes), sets the cookies in chunks of 60,
// enables the page and navigates it to `url`; the channel is closed on every
// path.
// Throws when the channel cannot be opened (nothing sent) or a frame is not
// an object.
void open_with_cookie(const std::string& ws_url, const std::string& cookie_str, const std::string& url);

// The type name a failure is reported under in the capture's log lines.
std::string failure_name(const std::exception& e);

}  // namespace sh::desk
