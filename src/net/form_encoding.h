#pragma once
// URL and form encoding as the host's urllib.parse does it, so that what is
// signed and what goes on the wire are the same characters the peer expects.
// Pure functions: any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace sh::net {

// Ordered name/value pairs: query strings, form bodies and headers keep the
// order they were written in.
using Fields = std::vector<std::pair<std::string, std::string>>;

// quote_plus(): letters, digits and "_.-~" stay, a space becomes "+", every
// other byte of the UTF-8 text becomes %XX (upper-case hex).
std::string form_quote(std::string_view text);
void append_form_quoted(std::string& out, std::string_view text);

// urlencode() of pairs: "k=v&k2=v2" in the given order.
std::string form_encode(const Fields& fields);

// unquote(): every %XX becomes that byte, each run of such bytes is read as
// UTF-8 (an ill-formed sequence becomes U+FFFD); "+" and a "%" without two
// hex digits after it stay as they are.
std::string percent_decode(std::string_view text);

// The members of a record as query or form pairs, the way the host's HTTP
// client turns a dict of parameters into a query: a text stays as it is, a
// null is left out, a list gives one pair per non-null element, anything
// else is written as the host's str().
Fields fields_from_json(const Json& object);

}  // namespace sh::net
