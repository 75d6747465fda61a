// Set-Cookie values from an answer (one per line) into the jar: no crash, no
// cookie without a name, none kept for a domain the answering host is not
// under, and the Cookie header built from the jar stays one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/cookie_date.h"
#include "net/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> headers;
    size_t start = 0;
    while (start <= input.size()) {
        const size_t end = input.find('\n', start);
        headers.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    static_cast<void>(sh::net::parse_cookie_date(input));

    sh::net::CookieJar jar;
    const sh::net::UrlParts from{"https", "h5api.m.goofish.com", "/h5/api/1.0/"};
    jar.store_from_response(from, headers, 1'800'000'000);
    for (const auto& c : jar.snapshot()) {
        if (c.name.empty()) __builtin_trap();
        if (!sh::net::domain_matches(from.host, c.domain)) __builtin_trap();
    }
    const std::string header = jar.header_for(sh::net::UrlParts{"https", "www.goofish.com", "/"}, 1'800'000'000);
    if (header.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
