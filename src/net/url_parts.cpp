/*
 * Breaks an absolute http(s) address into a scheme, host and path, with libcurl's URL parser doing
 * the work, and shortens addresses for messages. parse() yields an owning handle, part() copies
 * single pieces out of it, and parse_url() normalises them.
 */
#include "net/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace sh::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string part(CURLU* u, CURLUPart which) {
    char* text = nullptr;
    // A piece that is absent or cannot be read comes back as "", which parse_url() relies on for
    // its "/" default.
    if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

UrlHandle parse(std::string_view url) {
    UrlHandle u(curl_url());
    if (!u) throw UrlError("out of memory");
    const std::string text(url);
    // Schemes libcurl does not support are let through here, so parse_url() can refuse them
    // itself.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw UrlError("not an absolute URL: " + url_for_log(url));
    return u;
}

}  // namespace

UrlParts parse_url(std::string_view url) {
    UrlHandle u = parse(url);
    UrlParts out;
    out.scheme = lower_ascii(part(u.get(), CURLUPART_SCHEME));
    if (out.scheme != "http" && out.scheme != "https") throw UrlError("not an http(s) URL");
    out.host = lower_ascii(part(u.get(), CURLUPART_HOST));
    // "[::1]" becomes "::1".
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    out.path = part(u.get(), CURLUPART_PATH);
    if (out.path.empty()) out.path = "/";
    return out;
}

std::string url_for_log(std::string_view url) {
    // Cut by hand so that even an unparsable address can be shown safely.
    const size_t cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

}  // namespace sh::net
