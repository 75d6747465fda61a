/*
 * Exercises a cookie jar that is filled directly, through set and replace_all, or from the
 * Set-Cookie lines of an answer, and is read back as a request header or by name. The
 * single-threaded tests settle which cookies share a key, which one wins a lookup, when they
 * expire and where they are sent. The last two tests run a writer thread against a reader and
 * require each read to reflect one state of the jar.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/cookie_jar.h"

using namespace sh::net;

namespace {

// A fixed time handed to the jar, so that expiry does not depend on the real clock.
constexpr std::int64_t kNow = 1'800'000'000;

UrlParts url(const char* text) { return parse_url(text); }

}  // namespace

TEST(CookieJar, DottedAndBareDomainAreOneKey) {
    CookieJar jar;
    jar.set("_m_h5_tk", "old_1", ".goofish.com");
    jar.store_from_response(url("https://h5api.m.goofish.com/h5/x/1.0/"),
                            {"_m_h5_tk=new_2; Domain=goofish.com; Path=/"}, kNow);
    EXPECT_EQ(jar.size(), 1u);
    EXPECT_EQ(jar.value("_m_h5_tk"), "new_2");
    // The leading dot and the letter case of Domain are both ignored when the key is formed, so
    // this replaces the cookie again.
    jar.store_from_response(url("https://h5api.m.goofish.com/h5/x/1.0/"),
                            {"_m_h5_tk=newer_3; Domain=.GOOFISH.com; Path=/"}, kNow);
    EXPECT_EQ(jar.size(), 1u);
    EXPECT_EQ(jar.header_for(url("https://www.goofish.com/"), kNow), "_m_h5_tk=newer_3");
}

TEST(CookieJar, LookupByNameTakesTheMostRecentlySet) {
    CookieJar jar;
    jar.set("tk", "domain-wide", ".goofish.com");
    // No Domain: a host-only cookie beside the domain one.
    jar.store_from_response(url("https://h5api.m.goofish.com/h5/a/1.0/"), {"tk=host-only; Path=/"}, kNow);
    EXPECT_EQ(jar.size(), 2u);
    EXPECT_EQ(jar.value("tk"), "host-only");
    jar.set("tk", "again", "goofish.com");  // replaces the domain cookie, now the newest
    EXPECT_EQ(jar.value("tk"), "again");
    // Flattening keeps one cookie per name, the most recently set.
    EXPECT_EQ(jar.flatten(), (Fields{{"tk", "again"}}));
    // The host-only one goes to its host only.
    EXPECT_EQ(jar.header_for(url("https://passport.goofish.com/"), kNow), "tk=again");
    // Both cookies match this host and both are sent. The replaced one still stands first although
    // it is now the newest, so the header order is not the order of the latest change.
    EXPECT_EQ(jar.header_for(url("https://h5api.m.goofish.com/"), kNow), "tk=again; tk=host-only");
}

TEST(CookieJar, DeletionAndExpiry) {
    CookieJar jar;
    const UrlParts from = url("https://passport.goofish.com/newlogin/hasLogin.do");
    jar.set("a", "1", ".goofish.com");
    jar.set("b", "2", ".goofish.com");
    jar.set("c", "3", ".goofish.com");
    // Deletion arrives as a cookie that has already expired: a by a zero Max-Age, b by a date in
    // the past. Both lines use the domain and path of the stored cookie, so they hit the same key.
    jar.store_from_response(from,
                            {"a=; Domain=.goofish.com; Path=/; Max-Age=0",
                             "b=x; Domain=goofish.com; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                             "c=4; Domain=goofish.com; Path=/; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                             "d=5; Domain=goofish.com; Path=/; Max-Age=60"},
                            kNow);
    EXPECT_EQ(jar.get("a"), std::nullopt);
    EXPECT_EQ(jar.get("b"), std::nullopt);
    EXPECT_EQ(jar.value("c"), "4");  // Max-Age wins over Expires
    const UrlParts to = url("https://www.goofish.com/");
    // Max-Age=60 counts from kNow, so the cookies are still sent after 59 seconds and gone after
    // 61.
    EXPECT_EQ(jar.header_for(to, kNow + 59), "c=4; d=5");
    EXPECT_EQ(jar.header_for(to, kNow + 61), "");
}

TEST(CookieJar, CookiesGoOnlyWhereTheyBelong) {
    CookieJar jar;
    jar.set("unb", "1", ".goofish.com");
    const UrlParts origin = url("https://h5api.m.goofish.com/h5/x/1.0/");
    jar.store_from_response(origin,
                            {"deep=1; Domain=goofish.com; Path=/h5", "sec=1; Domain=goofish.com; Path=/; Secure",
                             "foreign=1; Domain=example.com; Path=/", "sibling=1; Domain=passport.goofish.com"},
                            kNow);
    EXPECT_EQ(jar.get("foreign"), std::nullopt);  // a server sets no cookie for a stranger's domain
    // The answering host h5api.m.goofish.com does not lie under passport.goofish.com, so it may
    // not set a cookie for it.
    EXPECT_EQ(jar.get("sibling"), std::nullopt);
    // The cookie with the longer path comes first, although deep was stored after unb. Path /h5
    // covers /h5 and /h5/y/ but not /h5x, and sec is left out over plain http. The domain must
    // match at a dot, so evilgoofish.com gets nothing even though its name ends in goofish.com.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h5api.m.goofish.com/h5/y/", "deep=1; unb=1; sec=1"},
        {"https://goofish.com/h5", "deep=1; unb=1; sec=1"},
        {"https://www.goofish.com/h5x", "unb=1; sec=1"},
        {"http://www.goofish.com/", "unb=1"},
        {"https://evilgoofish.com/", ""},
        {"https://goofish.com.evil.net/", ""},
        {"https://127.0.0.1/", ""},
    };
    for (const auto& [to, header] : cases) EXPECT_EQ(jar.header_for(url(to), kNow), header) << to;
}

TEST(CookieJar, DefaultPathIsTheRequestDirectory) {
    CookieJar jar;
    // Without a Path the cookie takes the request path up to its last slash, and without a Domain
    // it is bound to the exact host.
    jar.store_from_response(url("https://h5api.m.goofish.com/h5/api/1.0/"), {"p=1"}, kNow);
    const auto cookies = jar.snapshot();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].path, "/h5/api/1.0");
    EXPECT_TRUE(cookies[0].host_only);
    EXPECT_EQ(cookies[0].domain, "h5api.m.goofish.com");
}

TEST(CookieJar, MalformedSetCookieIsIgnored) {
    CookieJar jar;
    // In the fourth line the first part is blank, so a=b is merely an attribute and no cookie.
    // Blanks around the name and the value of the last line are trimmed.
    jar.store_from_response(url("https://www.goofish.com/"), {"", "novalue", "=x", " ; a=b", "ok = v ; Path=/"}, kNow);
    EXPECT_EQ(jar.flatten(), (Fields{{"ok", "v"}}));
}

TEST(CookieJar, ReplaceAllIsOneStep) {
    // Readers see either the whole old set or the whole new one, never a mix.
    CookieJar jar;
    // The sets share two names with different values and differ in the third name, so a
    // half-replaced jar would produce a header that equals neither expected text.
    const Fields a{{"unb", "1"}, {"_m_h5_tk", "a_1"}, {"x", "1"}};
    const Fields b{{"unb", "2"}, {"_m_h5_tk", "b_2"}, {"y", "2"}};
    // Filled before the writer starts, so the reader cannot meet an empty jar.
    jar.replace_all(a, ".goofish.com");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) jar.replace_all(i % 2 ? a : b, ".goofish.com");
        stop = true;
    });
    const UrlParts to = url("https://h5api.m.goofish.com/");
    // Reads at least once even when the writer is done before this thread runs.
    do {
        const std::string header = jar.header_for(to);
        ASSERT_TRUE(header == "unb=1; _m_h5_tk=a_1; x=1" || header == "unb=2; _m_h5_tk=b_2; y=2") << header;
    } while (!stop);
    writer.join();
}

TEST(CookieJar, HeaderAndSignedValueComeFromOneStepWhileTheTokenRotates) {
    CookieJar jar;
    jar.set("unb", "1", ".goofish.com");
    jar.set("_m_h5_tk", "t0_1", ".goofish.com");
    const UrlParts gateway = url("https://h5api.m.goofish.com/h5/x/1.0/");
    std::atomic<bool> done{false};
    std::thread rotator([&] {
        for (int i = 1; i <= 2000; ++i)
            jar.store_from_response(gateway, {"_m_h5_tk=t" + std::to_string(i) + "_1; Domain=goofish.com; Path=/"});
        done = true;
    });
    int mismatches = 0, looks = 0;
    while (!done || looks == 0) {
        // The header and the value are taken in one call. With two calls the rotator could store a
        // new token in between, and the value would no longer be the one in the header.
        const auto taken = jar.header_with_value(gateway, "_m_h5_tk");
        ++looks;
        // Rotation replaces the token in place, so unb stays first and the whole header can be
        // rebuilt from the returned value.
        if (!taken.value || taken.header != "unb=1; _m_h5_tk=" + *taken.value) ++mismatches;
    }
    rotator.join();
    EXPECT_EQ(mismatches, 0) << "of " << looks;
    EXPECT_EQ(jar.header_with_value(gateway, "absent").value, std::nullopt);
}
