#include <gtest/gtest.h>

#include "base/pyish.h"

using namespace sh;

TEST(Pyish, StripUsesHostWhiteSpace) {
    EXPECT_EQ(py_strip(" \t\u00a0a b\u3000\r\n"), "a b");
    EXPECT_EQ(py_strip("\u200b x"), "\u200b x");  // zero-width space is not white space
    EXPECT_EQ(py_strip("   "), "");
    EXPECT_EQ(py_lstrip("  a "), "a ");
    EXPECT_EQ(py_rstrip("  a "), "  a");
}

TEST(Pyish, LowerIsFullMapping) {
    EXPECT_EQ(py_lower("ABC Ünï ΣΑΣ"), "abc ünï σας");
    EXPECT_EQ(py_lower("İ"), "i\u0307");
    EXPECT_EQ(py_lower("中文"), "中文");
}

TEST(Pyish, ReprAndTruth) {
    EXPECT_EQ(py_repr(parse_json(R"(["FAIL_SYS_TOKEN_EXOIRED::令牌过期", 1, 1.0, null, true, {"a": "it's"}])")),
              R"(['FAIL_SYS_TOKEN_EXOIRED::令牌过期', 1, 1.0, None, True, {'a': "it's"}])");
    EXPECT_EQ(py_repr_str("a\nb\x01\u200b'\""), "'a\\nb\\x01\\u200b\\'\"'");
    EXPECT_EQ(py_str(Json("x")), "x");
    for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(py_truthy(parse_json(falsy)));
    for (const char* truthy : {"true", "-1", "NaN", "\" \"", "[0]", "{\"a\":0}"}) EXPECT_TRUE(py_truthy(parse_json(truthy)));
}
