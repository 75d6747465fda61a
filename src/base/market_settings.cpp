/*
 * Supplies the marketplace's addresses, key and cookie domains, each from a named setting with a
 * built-in default. Base addresses lose their trailing slashes and the suffix list is split and
 * normalised, while the key and the two cookie domains are passed on as set.
 */
#include "base/market_settings.h"

#include "base/settings.h"

namespace sh::market_settings {

namespace {

// Removes every trailing slash, not just one; a value made of slashes alone becomes empty.
std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string mtop_base() {
    return without_trailing_slash(setting("STALLHAND_MTOP_BASE", "https://h5api.m.goofish.com"));
}

std::string passport_base() {
    return without_trailing_slash(setting("STALLHAND_PASSPORT_BASE", "https://passport.goofish.com"));
}

std::string app_key() { return setting("STALLHAND_APP_KEY", "51726093"); }

std::string web_origin() { return without_trailing_slash(setting("STALLHAND_WEB_ORIGIN", "https://www.goofish.com")); }

std::string cookie_domain() { return setting("STALLHAND_COOKIE_DOMAIN", ".goofish.com"); }

std::string parent_cookie_domain() { return setting("STALLHAND_PARENT_COOKIE_DOMAIN", ".taobao.com"); }

std::vector<std::string> cookie_suffixes() {
    const std::string text = setting("STALLHAND_COOKIE_SUFFIXES", "goofish.com,taobao.com,tmall.com");
    std::vector<std::string> out;
    size_t start = 0;
    // The loop also runs with start at the very end, for an empty text or a trailing comma; the
    // empty part found there is dropped below.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '.')) part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        for (char& c : part)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // " .Ab.C ,,d" gives "ab.c" and "d". Duplicates are kept, and a list of commas alone gives
        // an empty result, not the default.
        if (!part.empty()) out.push_back(part);
        start = end + 1;
    }
    return out;
}

}  // namespace sh::market_settings
