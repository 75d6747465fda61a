/*
 * Checks the text helpers that must behave as the host's do: stripping, lowercasing, repr and
 * truth. Stripping gets the closest look, since py_rstrip is compared with a plain forward decode,
 * first on chosen byte strings and then on random ones built from fragments of characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "support/piece_texts.h"

using namespace sh;

TEST(Pyish, StripUsesHostWhiteSpace) {
    EXPECT_EQ(py_strip(" \t\u00a0a b\u3000\r\n"), "a b");
    EXPECT_EQ(py_strip("\u200b x"), "\u200b x");  // zero-width space is not white space
    EXPECT_EQ(py_strip("   "), "");
    EXPECT_EQ(py_lstrip("  a "), "a ");
    EXPECT_EQ(py_rstrip("  a "), "  a");
}

// The end of a text is read backwards; whatever the bytes, it must cut where
// a forward decode of the whole text would.
TEST(Pyish, RstripCutsWhereAForwardDecodeWould) {
    // The reference result: end moves past a character only when it is not white space, so
    // trailing spaces are left behind it.
    const auto forward = [](std::string_view text) {
        size_t end = 0;
        for (size_t pos = 0; pos < text.size();)
            if (!py_isspace(utf8_next(text, pos))) end = pos;
        return text.substr(0, end);
    };
    for (const char* text : {"a\u3000\u3000", "x\u0085", "\u2028", "a\x85", "\xe3\x80", "\xe3\x80\x80\x80 ",
                             "\xe3 \x80", "\xed\xa0\x80 ", "\xf0\x9f\x98\x80\u00a0"})
        EXPECT_EQ(py_rstrip(text), forward(text)) << text;
    // random texts of spaces, continuation and lead bytes, ASCII and CJK
    const std::string pieces[] = {" ",    "\t",   "\u3000",   "\u00a0", "\u0085", "\x80",
                                  "\xe3", "\xc2", "\xed\xa0", "a",      "\u5546", "\xf0\x9f"};
    sh::testing::for_piece_texts(pieces, 6, 20000, 7,
                                 [&](const std::string& text) { ASSERT_EQ(py_rstrip(text), forward(text)) << text; });
}

TEST(Pyish, LowerIsFullMapping) {
    // Lowercasing looks at context: the first Σ becomes σ, the one that ends the word ς.
    EXPECT_EQ(py_lower("ABC Ünï ΣΑΣ"), "abc ünï σας");
    // One code point becomes two, so the result can be longer than the input.
    EXPECT_EQ(py_lower("İ"), "i\u0307");
    EXPECT_EQ(py_lower("中文"), "中文");
}

TEST(Pyish, ReprAndTruth) {
    EXPECT_EQ(py_repr(parse_json(R"(["FAIL_SYS_TOKEN_EXOIRED::令牌过期", 1, 1.0, null, true, {"a": "it's"}])")),
              R"(['FAIL_SYS_TOKEN_EXOIRED::令牌过期', 1, 1.0, None, True, {'a': "it's"}])");
    // With both kinds of quote inside, the single quote is escaped; "it's" above only switches the
    // outer quotes.
    EXPECT_EQ(py_repr_str("a\nb\x01\u200b'\""), "'a\\nb\\x01\\u200b\\'\"'");
    EXPECT_EQ(lenient::host_text(Json("x")), "x");
    for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(lenient::is_present(parse_json(falsy)));
    for (const char* truthy : {"true", "-1", "NaN", "\" \"", "[0]", "{\"a\":0}"})
        EXPECT_TRUE(lenient::is_present(parse_json(truthy)));
}
