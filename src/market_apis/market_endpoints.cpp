/*
 * Builds the set of marketplace addresses from settings, falling back to built-in defaults, and
 * derives the site's short domain from its origin.
 */
#include "market_apis/market_endpoints.h"

#include "base/market_settings.h"
#include "base/settings.h"

namespace sh::market {

namespace {

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string registrable_domain(const std::string& origin) {
    std::string host = origin;
    // The scheme goes first, or the cut at "/" would stop inside "://". User info goes before the
    // port, since it may hold a colon itself.
    if (const size_t scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    if (const size_t colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
    const size_t last = host.rfind('.');
    // A dot at position 0 returns early, which also keeps last - 1 from wrapping around.
    if (last == std::string::npos || last == 0) return host;
    const size_t before = host.rfind('.', last - 1);
    return before == std::string::npos ? host : host.substr(before + 1);
}

MarketEndpoints MarketEndpoints::from_settings() {
    MarketEndpoints e;
    e.mtop_host = market_settings::mtop_base();
    e.passport_base = market_settings::passport_base();
    e.upload_base = without_trailing_slash(setting("STALLHAND_UPLOAD_BASE", "https://stream-upload.goofish.com"));
    e.web_origin = without_trailing_slash(setting("STALLHAND_WEB_ORIGIN", "https://www.goofish.com"));
    // Needs web_origin already set, as the default is derived from it.
    e.web_domain = setting("STALLHAND_WEB_DOMAIN", registrable_domain(e.web_origin));
    e.cookie_domain = setting("STALLHAND_COOKIE_DOMAIN", ".goofish.com");
    return e;
}

}  // namespace sh::market
