/*
 * Table-driven checks of the form encoder, the percent decoder, the step from a JSON record to
 * form fields, and the cookie date reader. The tests share no state and can run in any order.
 * Loops over a table stream the input into the failure message, so a broken row names itself.
 */
#include <gtest/gtest.h>

#include "net/cookie_date.h"
#include "net/form_encoding.h"

using namespace sh;
using namespace sh::net;

// Expected values are what the host's urllib.parse gives for the same input.
TEST(FormEncoding, QuoteAndEncodeAsTheHostDoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"abcXYZ019_.-~", "abcXYZ019_.-~"},
        {"a b", "a+b"},
        {"a+b=c&d", "a%2Bb%3Dc%26d"},
        {"{\"k\":\"v\"}", "%7B%22k%22%3A%22v%22%7D"},
        {"卖家", "%E5%8D%96%E5%AE%B6"},
        {"/?#%", "%2F%3F%23%25"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(form_quote(in), out) << in;
    // An empty value still leaves its key and the equals sign in the output.
    EXPECT_EQ(form_encode({{"data", "{\"a\": 1}"}, {"sp ace", ""}, {"t", "1"}}), "data=%7B%22a%22%3A+1%7D&sp+ace=&t=1");
}

TEST(FormEncoding, PercentDecodeAsUnquote) {
    // This does not undo form_quote: a plus stays a plus. A percent sign without two hex digits
    // after it is kept as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {"%E5%8D%96%E5%AE%B6", "卖家"}, {"a+b%20c", "a+b c"},       {"%ZZ", "%ZZ"}, {"100%", "100%"}, {"%4", "%4"},
        {"%e5%8d%96x", "卖x"},          {"%E5%8D", "\xEF\xBF\xBD"},  // a cut-off sequence: one U+FFFD
        {"%FFok", "\xEF\xBF\xBDok"},    {"raw 中文", "raw 中文"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(FormEncoding, FieldsFromRecordFollowTheHostClient) {
    const Json record = parse_json(R"({"a": "x", "n": 5, "f": 1.5, "b": true, "none": null, "list": ["p", null, 2]})");
    // Nulls vanish, also inside a list, whose other items repeat the key in order.
    const Fields expected{{"a", "x"}, {"n", "5"}, {"f", "1.5"}, {"b", "True"}, {"list", "p"}, {"list", "2"}};
    EXPECT_EQ(fields_from_json(record), expected);
}

TEST(CookieDate, ReadsTheFormsServersWrite) {
    // 2030-01-02 03:04:05 UTC
    constexpr std::int64_t t = 1893553445;
    for (const char* text : {"Wed, 02 Jan 2030 03:04:05 GMT", "Wednesday, 02-Jan-30 03:04:05 GMT",
                             "Wed Jan  2 03:04:05 2030", "2 jan 2030 3:4:5"})
        EXPECT_EQ(parse_cookie_date(text), t) << text;
    // Zero is a valid result, so failure is an empty optional.
    EXPECT_EQ(parse_cookie_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    for (const char* bad : {"", "garbage", "Wed, 32 Jan 2030 03:04:05 GMT", "Wed, 02 Jan 2030", "02 Foo 2030 03:04:05"})
        EXPECT_FALSE(parse_cookie_date(bad).has_value()) << bad;
}
