#include "base/market_settings.h"

#include "base/settings.h"

namespace sh::market_settings {

namespace {

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string mtop_base() { return without_trailing_slash(setting("STALLHAND_MTOP_BASE", "https://h5api.m.goofish.com")); }

std::string passport_base() {
    return without_trailing_slash(setting("STALLHAND_PASSPORT_BASE", "https://passport.goofish.com"));
}

std::string app_key() { return setting("STALLHAND_APP_KEY", "51726093"); }

}  // namespace sh::market_settings
