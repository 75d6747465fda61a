/*
 * Checks that cookies holding a control byte are dropped, pair by pair from an explicit header and
 * whole from an answer's Set-Cookie lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/cookie_control.h"
#include "net/cookie_jar.h"
#include "net/url_parts.h"

using namespace sh;

TEST(CookieControl, ExplicitHeaderLosesOnlyThePairsThatHoldAControlByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a=1; b=2", "a=1; b=2"},
        {"a=1; evil=x\r\nX-Injected: yes; b=2", "a=1; b=2"},
        {std::string("a=1; cut=x\0y; b=2", 17), "a=1; b=2"},
        {"a=1; b=\x7f", "a=1"},
        {"n\x01me=v; a=\xc3\xa9\xff", "a=\xc3\xa9\xff"},  // high bytes are cookie bytes
        {"only=\r", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::cookie_header_without_control_bytes(c.in), c.out) << c.in;
}

TEST(CookieControl, AnAnswersSetCookieWithAControlByteIsNotStored) {
    net::CookieJar jar;
    const net::UrlParts url = net::parse_url("https://h5api.m.goofish.com/h5/x/1.0/");
    // The length 15 keeps the bytes after the embedded NUL; built from the bare literal, the
    // string would end at "bad=a".
    jar.store_from_response(url, {std::string("bad=a\0b; Path=/", 15), "good=1; Path=/"});
    EXPECT_EQ(jar.header_for(url), "good=1");
}
