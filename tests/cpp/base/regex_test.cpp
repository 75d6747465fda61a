/*
 * Checks that patterns written for the host's regex dialect behave the same after translation, and
 * that failures stay bounded and well reported. Patterns are rewritten before they are compiled,
 * which is why error positions need a map back to the text the user wrote. The later tests cover
 * groups, replacement, ill-formed UTF-8 and patterns that backtrack without end. Bad patterns
 * throw RegexError when built, while a search that gives up throws RegexMatchError.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/regex.h"
#include "base/regex_dialect.h"

using namespace sh;

namespace {

// Caseless unless told otherwise, so the table's case-folding rows need no flag of their own.
bool hits(std::string_view pattern, std::string_view text, bool caseless = true) {
    RegexOptions o;
    o.caseless = caseless;
    return Regex(pattern, o).contains(text);
}

}  // namespace

TEST(Regex, HostDialectReadsAsTheHostDoes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool hit;
    };
    const Case cases[] = {
        {R"(^价格)", "价格多少", true},
        {R"(^价格)", " 价格多少", false},
        {R"(hello\Z)", "say hello", true},
        {R"(hello\Z)", "say hello\n", false},  // \Z is the very end, not before a final line feed
        {R"(hello$)", "say hello\n", true},
        {R"(a\vb)", "a\vb", true},
        {R"(a\vb)", "a\nb", false},  // \v is the vertical tab alone
        {R"(\u4ef7\U00004EF7)", "价价", true},
        {R"(\N{CJK UNIFIED IDEOGRAPH-4EF7})", "价", true},
        {R"(\N{latin small letter a}b)", "ab", true},
        {R"(^x{,2}$)", "xx", true},
        {R"(^x{,2}$)", "xxx", false},
        {R"(^x{,}$)", "xxxx", true},
        {R"([[]x)", "[x", true},  // "[" inside a set is a literal
        {R"([]a]+$)", "]a]", true},
        {R"((?u)abc)", "ABC", true},
        {R"((?iu:abc)d)", "ABCd", true},
        {R"((?P<n>ab)(?P=n))", "abab", true},
        {R"(\d{3})", "１２３", true},  // Unicode digits
        {R"(\w+)", "中文", true},
        {R"(ǅ)", "ǆ", true},  // case folding beyond ASCII
        {R"(σ)", "Σ", true},
        {R"(x*)", "   ", true},  // an empty match is a hit
        {"a.b", "a\nb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hits(c.pattern, c.text), c.hit) << c.pattern << " on " << c.text;
    EXPECT_FALSE(hits("ABC", "abc", false));
}

TEST(Regex, BadPatternsReportWhereTheyFail) {
    // The last one, \C, is PCRE syntax for a single code unit, which could split a UTF-8
    // character; here it counts as an error.
    for (const char* bad : {"(", "[a", "a{2,1}", "\\", "*a", "\\u12", "\\N{NO SUCH NAME}", "\\C"}) {
        EXPECT_THROW(Regex{bad}, RegexError) << bad;
    }
    try {
        Regex r("价格(");
        FAIL();
    } catch (const RegexError& e) {
        // The pattern ends after three code points but seven bytes, as 价 and 格 take three bytes
        // each.
        EXPECT_EQ(e.position, 3u);  // code points, not bytes
        EXPECT_NE(std::string(e.what()).find("at position 3"), std::string::npos) << e.what();
    }
    // Error offsets map back through the rewriting.
    const auto t = translate_host_regex("\\Z\\u4ef7(");
    EXPECT_EQ(t.text, "\\z\\x{4ef7}(");
    EXPECT_EQ(t.origin.size(), t.text.size() + 1);
    EXPECT_EQ(t.origin[t.text.size() - 1], 8u);
}

TEST(Regex, SearchGroupsAndReplace) {
    Regex id(R"("itemId"\s*:\s*"?(\d{6,20}))");
    const std::string push = R"({"x":1,"itemId": "1234567890123456789012345"})";
    auto m = id.search(push);
    ASSERT_TRUE(m);
    // The run has 25 digits and the group stops at its maximum of 20.
    EXPECT_EQ(m->group(1), "12345678901234567890");
    EXPECT_EQ(m->groups(), 1u);
    EXPECT_FALSE(id.search(R"("itemId":12345)"));

    Regex opt("(a)|(b)");
    auto mb = opt.search("xb");
    ASSERT_TRUE(mb);
    // A group that took no part in the match is told apart by has().
    EXPECT_FALSE(mb->has(1));
    EXPECT_EQ(mb->group(2), "b");

    EXPECT_EQ(Regex("<[^>]{1,400}>").replace_all("<p>价格<br/>十元</p>", ""), "价格十元");
    // After the x is replaced, the empty match right behind it counts too, hence two dashes before
    // d.
    EXPECT_EQ(Regex("x*").replace_all("abxd", "-"), "-a-b--d-");  // the host's sub() on empty matches
    EXPECT_EQ(Regex("").replace_all("价格", "|"), "|价|格|");
}

TEST(Regex, InvalidUtf8TextNeverFails) {
    // The undecodable bytes sit between two readable parts, and both parts must still be found.
    const std::string text = std::string("ab\xff\xfe") + "\xed\xa0\x80" + "价格";
    EXPECT_TRUE(hits("价格", text));
    EXPECT_TRUE(hits("ab", text));
    EXPECT_FALSE(hits("zz", text));
}

TEST(Regex, CatastrophicBacktrackingStopsAtTheLimit) {
    const std::string text(100 * 1024, 'a');
    for (const char* evil : {"(a+)+$", "(a|aa)+b", "(?:a|a)*$", "(\\w+\\s?)+$", "(?:(a*)*)*x"}) {
        for (bool jit_off : {false, true}) {
            // A leading (*NO_JIT) makes the engine interpret the pattern, so the limits are tried
            // on both ways of matching.
            const std::string pattern = jit_off ? std::string("(*NO_JIT)") + evil : std::string(evil);
            Regex r(pattern);
            const auto t0 = std::chrono::steady_clock::now();
            try {
                // Either a plain miss or a RegexMatchError passes; a reported hit does not.
                EXPECT_FALSE(r.contains(text + "!")) << pattern;
            } catch (const RegexMatchError& e) {
                SUCCEED() << e.what();
            }
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            // A bound, not a benchmark: without the limits these run for ages.
            EXPECT_LT(ms.count(), 5000) << pattern;
        }
    }
    // An ordinary pattern over the same long text still works, JIT or not.
    EXPECT_TRUE(Regex("(a|b)+!").contains(text + "!"));
    EXPECT_TRUE(Regex("(*NO_JIT)a+!").contains(text + "!"));
}
