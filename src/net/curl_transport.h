#pragma once
// One HTTP exchange (no redirect following) over a pool of curl handles.
// Internal to the HTTP session. perform() may run on many threads at once:
// each exchange takes a handle of its own from the pool.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/http_types.h"

namespace sh::net {

struct SessionOptions;

struct Exchange {
    std::string method;
    std::string url;                        // with its query
    std::vector<std::string> header_lines;  // "Name: value", in order
    const std::string* body = nullptr;      // raw body, or none
    const std::vector<MultipartPart>* multipart = nullptr;
    double connect_timeout = 20;                     // real seconds, cut to the deadline
    std::chrono::steady_clock::time_point deadline;  // the exchange fails once it passes
    std::size_t max_body = 0;                        // bytes; a longer body fails the exchange
    bool fresh_connection = false;
    bool direct = false;  // no proxy
};

struct ExchangeResult {
    std::string error;                           // "" when an answer came in whole
    HttpFailure failure = HttpFailure::connect;  // when error is set
    long status = 0;
    Fields headers;                        // of the final header block
    std::vector<std::string> set_cookies;  // every Set-Cookie value seen
    std::string body;
    std::string redirect_url;   // where a 3xx points, resolved
    bool request_sent = false;  // some of the request was written to the peer
};

class CurlTransport {
public:
    explicit CurlTransport(const SessionOptions& options);
    ~CurlTransport();
    ExchangeResult perform(const Exchange& exchange);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sh::net
