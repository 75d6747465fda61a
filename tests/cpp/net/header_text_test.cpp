/*
 * Checks how header bytes on the wire map to UTF-8 text and back. Reading turns each byte into the
 * code point of the same number; writing reverses that unless the text goes past U+00FF, when its
 * bytes are sent unchanged. For a cookie header that choice is made separately for each pair.
 */
#include <gtest/gtest.h>

#include "net/header_text.h"

using namespace sh::net;

TEST(HeaderText, EveryByteReadsAsLatin1AndGoesBackTheSame) {
    struct Case {
        std::string wire, text;
    } cases[] = {
        {"plain=1", "plain=1"},
        {"a=\xFF", "a=\xC3\xBF"},
        {"\x80\xFE", "\xC2\x80\xC3\xBE"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(header_text(c.wire), c.text);
        EXPECT_EQ(header_bytes(c.text), c.wire);
    }
}

TEST(HeaderText, TextBeyondLatin1GoesOutAsItsOwnBytes) {
    // The last two texts are not valid UTF-8 and also pass unchanged.
    for (const std::string text : {"nick=\xE5\x8D\x96", "\xC3\xBF\xE5\x8D\x96", "\xED\xA0\x80", "\xFF"})
        EXPECT_EQ(header_bytes(text), text);
}

TEST(HeaderText, ACookieHeaderIsDecidedPairByPair) {
    struct Case {
        std::string text, wire;
    } cases[] = {
        // a peer's Latin-1 byte beside a pair typed beyond Latin-1
        {"a=\xC3\xBF; nick=\xE5\x8D\x96", "a=\xFF; nick=\xE5\x8D\x96"},
        {"nick=\xE5\x8D\x96; a=\xC3\xBF", "nick=\xE5\x8D\x96; a=\xFF"},
        {"a=\xC3\xBF;b=\xC3\xBE", "a=\xFF;b=\xFE"},
        {"plain=1; b=2", "plain=1; b=2"},
        {"a=\xC3\xBF;", "a=\xFF;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cookie_header_bytes(c.text), c.wire) << c.text;
}
