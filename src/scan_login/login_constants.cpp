/*
 * Derives the login addresses and request headers by appending fixed paths to two base addresses
 * from the market settings; nothing is cached here.
 */
#include "scan_login/login_constants.h"

#include "base/market_settings.h"

namespace sh::scan {

std::string passport() { return market_settings::passport_base(); }
std::string mini_login_url() { return passport() + "/mini_login.htm"; }
std::string generate_url() { return passport() + "/newlogin/qrcode/generate.do"; }
std::string query_url() { return passport() + "/newlogin/qrcode/query.do"; }
std::string h5_warmup_url() { return market_settings::mtop_base() + "/h5/" + std::string(kWarmupApi) + "/1.0/"; }
std::string app_key() { return market_settings::app_key(); }

net::Fields headers() {
    // Read once, so that Referer and Origin within one header set come from the same base; Referer
    // only adds the closing slash.
    const std::string base = passport();
    return {
        {"User-Agent", std::string(kUserAgent)},
        {"Accept", "application/json, text/plain, */*"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
        {"Referer", base + "/"},
        {"Origin", base},
    };
}

}  // namespace sh::scan
