#include <gtest/gtest.h>

#include "net/cookie_jar.h"
#include "net/url_parts.h"
#include "scan_login/login_cookies.h"

using namespace sh;

namespace {

// A login answer from the passport host sets unb twice: on the cookie domain
// and host-only; the jar's first-set order decides, and the gateway's token
// from the warm-up rides along.
TEST(LoginCookies, JarOfALoginGivesTheDomainCookieAndTheWarmupToken) {
    net::CookieJar jar;
    jar.store_from_response(net::parse_url("https://h5api.m.goofish.com/h5/x/1.0/"),
                            {"_m_h5_tk=tok_1; Domain=.goofish.com; Path=/"});
    jar.store_from_response(
        net::parse_url("https://passport.goofish.com/newlogin/qrcode/query.do"),
        {"unb=42; Domain=.goofish.com; Path=/", "unb=42-host; Path=/", "cookie2=c2; Domain=.goofish.com; Path=/"});
    const scan::LoginCookies out = scan::serialize_cookies(scan::jar_cookies(jar));
    EXPECT_EQ(out.cookie_text, "_m_h5_tk=tok_1; unb=42; cookie2=c2");
    EXPECT_EQ(out.user_id, "42");
}

TEST(LoginCookies, ExpiredCookiesAreNotPartOfTheLogin) {
    net::CookieJar jar;
    const auto url = net::parse_url("https://passport.goofish.com/");
    jar.store_from_response(url, {"unb=42; Domain=.goofish.com; Path=/", "t=1; Domain=.goofish.com; Path=/"});
    jar.store_from_response(url, {"t=gone; Domain=.goofish.com; Path=/; Max-Age=0"});
    EXPECT_EQ(scan::serialize_cookies(scan::jar_cookies(jar)).cookie_text, "unb=42");
}

}  // namespace
