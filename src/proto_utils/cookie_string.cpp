/*
 * Parses a cookie string in one pass over a copy without line feeds, collecting pairs in a vector
 * for order and their positions in a hash index for repeats.
 */
#include "proto_utils/cookie_string.h"

#include <unordered_map>

#include "base/pyish.h"

namespace sh::proto {

CookieMap trans_cookies(std::string_view cookies_str) {
    std::string text;
    text.reserve(cookies_str.size());
    for (char c : cookies_str)
        if (c != '\n') text += c;

    CookieMap out;
    std::unordered_map<std::string, size_t> index;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(';', start);
        const std::string_view segment =
            py_strip(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        const size_t eq = segment.find('=');
        // The segment is already stripped, so eq > 0 also guarantees a non-empty name. Only the
        // first "=" splits: "a=b=c" gives a -> "b=c".
        if (eq != std::string_view::npos && eq > 0) {
            std::string name(py_strip(segment.substr(0, eq)));
            std::string value(py_strip(segment.substr(eq + 1)));
            // "a=1; b=2; a=3" ends as a=3, b=2.
            if (auto it = index.find(name); it != index.end()) {
                out[it->second].second = std::move(value);
            } else {
                index.emplace(name, out.size());
                out.emplace_back(std::move(name), std::move(value));
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace sh::proto
