/*
 * Checks the helpers that build request signatures, message and device identifiers, and cookie
 * maps. A signature is fixed by its input and is compared with an MD5 of the text joined by hand;
 * the identifiers differ from call to call, so they are checked for shape, position by position,
 * and for uniqueness across threads.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>
#include <vector>

#include "base/md5.h"
#include "proto_utils/cookie_string.h"
#include "proto_utils/identifiers.h"

using namespace sh::proto;

TEST(Sign, IsMd5OfTheJoinedText) {
    EXPECT_EQ(sh::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(generate_sign("1700000000000", "abc", "{\"x\":1}"), sh::md5_hex("abc&1700000000000&51726093&{\"x\":1}"));
    // The second argument leads the joined text, and when it is empty its separator stays, hence
    // the leading &.
    EXPECT_EQ(generate_sign("1", "", "d"), sh::md5_hex("&1&51726093&d"));
    EXPECT_EQ(generate_sign("1", "t", "中文"), sh::md5_hex("t&1&51726093&中文"));
}

TEST(Identifiers, Layouts) {
    for (int i = 0; i < 200; ++i) {
        const std::string mid = generate_mid();
        // With the closing " 0" taken off, 14 to 16 digits remain.
        ASSERT_GE(mid.size(), 16u);
        ASSERT_LE(mid.size(), 18u);
        ASSERT_EQ(mid.substr(mid.size() - 2), " 0");
        for (size_t k = 0; k + 2 < mid.size(); ++k) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(mid[k])));

        const std::string uuid = generate_uuid();
        ASSERT_EQ(uuid.size(), 16u);
        ASSERT_EQ(uuid[0], '-');
        for (size_t k = 1; k < uuid.size(); ++k) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(uuid[k])));

        const std::string did = generate_device_id("2200");
        // 36 characters of UUID, a dash and the four of "2200" make 41; with "0" the total is 38.
        ASSERT_EQ(did.size(), 41u);
        for (int p : {8, 13, 18, 23, 36}) ASSERT_EQ(did[p], '-');
        ASSERT_EQ(did[14], '4');
        // Position 14 holds the UUID version and position 19 the variant, whose top bits 10 allow
        // just 8, 9, A or B.
        ASSERT_NE(std::string("89AB").find(did[19]), std::string::npos);
        for (int p = 0; p < 36; ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23) continue;
            ASSERT_NE(std::string("0123456789ABCDEF").find(did[p]), std::string::npos);
        }
        ASSERT_EQ(did.substr(37), "2200");
    }
    EXPECT_EQ(generate_device_id("0").size(), 38u);
}

TEST(Identifiers, DrawsAreSafeAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<std::set<std::string>> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread fills its own set in a vector sized beforehand, so no lock is needed.
            for (int i = 0; i < 500; ++i) seen[t].insert(generate_device_id("1"));
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (auto& s : seen) all.insert(s.begin(), s.end());
    // 8 threads times 500 draws; a smaller set would mean that two draws were equal.
    EXPECT_EQ(all.size(), 4000u);
}

// The first = splits name from value, so k=v=w gives v=w. Pieces with no = or no name are dropped,
// a repeated name keeps its last value, and a line break inside a value vanishes.
TEST(Cookies, ParsingTable) {
    const struct {
        const char* in;
        CookieMap out;
    } cases[] = {
        {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1;\n b=2", {{"a", "1"}, {"b", "2"}}},
        {"x=ab\ncd", {{"x", "abcd"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"a=1; b=2; a=3", {{"a", "3"}, {"b", "2"}}},
        {"=v; flag; ;k2=", {{"k2", ""}}},
        {" a = 1 ", {{"a", "1"}}},
        {"a b=c", {{"a b", "c"}}},
        {"", {}},
        {" ; ;\t;", {}},
        {"q=\"x y\"; p=%20\r", {{"q", "\"x y\""}, {"p", "%20"}}},
        {"\u00a0u=1\u3000", {{"u", "1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(trans_cookies(c.in), c.out) << c.in;
}
