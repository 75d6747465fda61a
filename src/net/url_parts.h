#pragma once
// The pieces of an absolute URL that cookie matching needs. Pure functions:
// any thread.
#include <stdexcept>
#include <string>
#include <string_view>

namespace sh::net {

struct UrlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UrlParts {
    std::string scheme;  // lower case: "http", "https"
    std::string host;    // lower case, without port or IPv6 brackets
    std::string path;    // "/" when the URL has none; no query
};

// Throws UrlError for text that is not an absolute http(s) URL.
UrlParts parse_url(std::string_view url);

// scheme://host[:port]/path, without query or fragment: the form of an
// address that may appear in a log line (queries carry signatures, and
// callers' query values are none of the log's business).
std::string url_for_log(std::string_view url);

}  // namespace sh::net
