#pragma once
// The marketplace's addresses. Deployment settings with the production values
// as defaults; tests point them at loopback fakes (plain http allowed there).
#include <string>

namespace sh::market {

struct MarketEndpoints {
    std::string mtop_host;      // gateway base: scheme://host[:port], no trailing "/"
    std::string passport_base;  // passport service base
    std::string upload_base;    // upload service base
    std::string web_origin;     // the web site's origin
    std::string web_domain;     // the web site's registrable domain, for user-facing texts
    std::string cookie_domain;  // the domain all login cookies are set on, with its leading dot

    std::string token_url() const { return mtop_host + "/h5/mtop.taobao.idlemessage.pc.login.token/1.0/"; }
    std::string has_login_url() const { return passport_base + "/newlogin/hasLogin.do"; }
    // MTOP_HOST + "/h5/" + api + "/" + version + "/"
    std::string gateway_url(const std::string& api, const std::string& version = "1.0") const {
        return mtop_host + "/h5/" + api + "/" + version + "/";
    }

    // STALLHAND_MTOP_BASE, STALLHAND_PASSPORT_BASE, STALLHAND_UPLOAD_BASE,
    // STALLHAND_WEB_ORIGIN, STALLHAND_WEB_DOMAIN (default: the last two labels
    // of the origin's host), STALLHAND_COOKIE_DOMAIN; read now.
    static MarketEndpoints from_settings();
};

// The last two labels of an origin's host: "https://www.goofish.com" -> "goofish.com".
std::string registrable_domain(const std::string& origin);

}  // namespace sh::market
