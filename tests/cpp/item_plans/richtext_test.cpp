/*
 * Pins the conversion of item descriptions, which may be JSON rich text, HTML or plain text, into
 * clean text, along with the lenient value readers used around it. flatten_richtext tries JSON
 * first and collects text fragments from it; other input has its tags removed, and the result is
 * tidied and cut to a limit. The tests cover the accepted forms, the tidy rules, and the limits on
 * depth, fragments and size. The last test covers clip and the lenient switch and integer readers.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/lenient.h"
#include "base/utf8.h"
#include "item_plans/clip.h"
#include "item_plans/richtext.h"

using namespace sh;
using namespace sh::plans;

namespace {

// Builds balanced brackets around inner, which must be valid JSON itself: 2 levels around 1 give
// [[1]].
std::string nested_arrays(int levels, const std::string& inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += '[';
    s += inner;
    for (int i = 0; i < levels; ++i) s += ']';
    return s;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(FlattenRichtext, EachForm) {
    // In an object a non-blank text wins and its children are not visited; a blank one gives way
    // to the next source, such as value. Objects with unknown keys are searched through nested
    // maps and lists, but loose strings in them are ignored. In lists null is skipped and true
    // prints as "True".
    struct Case {
        std::string raw;
        std::string want;
    } cases[] = {
        {"", ""},
        {" \n \n ", ""},
        {"[]", ""},
        {"{}", ""},
        {R"([" a ", "  ", "b"])", "a\nb"},
        {"[1, 2.5, true, null, 3.0, 1e20]", "1\n2.5\nTrue\n3.0\n1e+20"},
        {R"({"text": "x", "children": [{"text": "y"}]})", "x"},
        {R"({"type": "p", "children": [{"type": "text", "text": "x"}, {"type": "text", "text": "y"}]})", "x\ny"},
        {R"({"content": "hi"})", "hi"},
        {R"({"content": [{"text": "hi"}]})", "hi"},
        {R"({"children": null, "body": [{"text": "x"}]})", ""},
        {R"({"a": {"text": "x"}, "b": "loose", "c": [{"text": "y"}]})", "x\ny"},
        {R"({"text": "  ", "value": "v"})", "v"},
        {R"({"text": "a",})", R"({"text": "a",})"},  // unparsable JSON stays text
        {R"("<b>hi</b>")", "hi"},                    // quoted HTML
        {R"("{\"text\":\"hi\"}")", "hi"},            // quoted rich text
        {"\"   \"", "\" \""},                        // quoted blank stays text
        {"<p>Hello</p><p>World</p>", "Hello World"},
        {"3 < 5 and 6 > 2", "3 2"},
        {"a <> b", "a <> b"},  // no character inside: no tag
        {"<<b>x", "x"},
        {"x " + std::string("<") + repeat("a", 401) + "> y", "x <" + repeat("a", 401) + "> y"},
        {"x <" + repeat("中", 400) + "> y", "x y"},  // 400 characters, not bytes
        {"{\"text\": \"<b>x</b>\"}", "<b>x</b>"},    // fragments are never searched for tags
    };
    // Anything from "<" to ">" with 1 to 400 characters between counts as a tag, which is why "3 <
    // 5 and 6 > 2" shrinks to "3 2". With 401 characters the text stays.
    for (const auto& c : cases) EXPECT_EQ(flatten_richtext(std::string_view(c.raw)), c.want) << c.raw;
    EXPECT_EQ(flatten_richtext_value(Json()), "");
    // Zero is content here, unlike in tidy_value, which turns it into an empty string.
    EXPECT_EQ(flatten_richtext_value(Json(0)), "0");
    EXPECT_EQ(flatten_richtext_value(Json(2.5)), "2.5");
}

TEST(FlattenRichtext, TidySteps) {
    // References are decoded once, so "&amp;amp;" ends as "&amp;", and tags that appear through
    // decoding stay. A lone tab survives, but a run of blanks becomes one space. One literal is
    // split after its hex escapes because such an escape takes every hex digit that follows, and
    // the next letters d, e and f are hex digits.
    struct Case {
        std::string raw;
        std::string want;
    } cases[] = {
        {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        {"a&nbsp;&nbsp;b", "a b"},
        {"a&#8203;b", "ab"},
        {"&amp;amp; &AMP &notit; &notin; &#x41;&#65 &#0; &#128; &#xD800; &#x110000; &#1; &bogus; &",
         "&amp; & ¬it; ∉ AA \uFFFD € \uFFFD \uFFFD &bogus; &"},
        {"&#13;&#10;x", "x"},  // a referenced CR breaks a line too
        {"a\r\nb\rc", "a\nb\nc"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"a \t b", "a b"},
        {"a\tb", "a\tb"},
        {"a\u3000b", "a b"},
        {"a\u200b\u200c\u200d\u2060\ufeffb", "ab"},
        {"a\u00a0\u2007\u202fb", "a b"},
        {"a\u2028b\u2029c\x0b"
         "d\x0c"
         "e\x1c"
         "f\u0085g",
         "a\nb\nc\nd\ne\nf\ng"},
        {"\u3000 x \u00a0\n\n \n y\u2003", "x\n\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(tidy(std::string_view(c.raw)), c.want) << c.raw;
    EXPECT_EQ(tidy_value(Json(false)), "");
    EXPECT_EQ(tidy_value(Json(0)), "");
    EXPECT_EQ(tidy_value(Json(12)), "12");
}

TEST(FlattenRichtext, Limits) {
    // Depth: a text in 10 nested arrays is collected, in 11 it is not; an
    // object at depth 10 still gives its text.
    EXPECT_EQ(flatten_richtext(std::string_view(nested_arrays(10, "\"deep\""))), "deep");
    EXPECT_EQ(flatten_richtext(std::string_view(nested_arrays(11, "\"deep\""))), "");
    EXPECT_EQ(flatten_richtext(std::string_view(nested_arrays(10, R"({"text": "obj"})"))), "obj");
    // Nesting beyond what the reader accepts is text, not a failure.
    const std::string very_deep = nested_arrays(100000, "\"x\"");
    EXPECT_EQ(flatten_richtext(std::string_view(very_deep), 10), "[[[[[[[[[[");

    // Fragments: 6000 texts give their first 5001.
    std::string many = "[";
    for (int i = 0; i < 6000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    many += "]";
    // The large limit keeps the length cut out of the way; the default of 5000 characters would
    // hide where the fragments stop.
    const std::string all = flatten_richtext(std::string_view(many), 1000000);
    // Numbering starts at 0, so a last line of "5000" means 5001 fragments.
    EXPECT_EQ(all.substr(all.rfind('\n') + 1), "5000");
    std::vector<std::string> frags;
    collect_text(parse_json(many), frags);
    EXPECT_EQ(frags.size(), 5001u);
    frags.clear();
    // The arguments are depth 0 and 4999 fragments already held, which leaves room for two more
    // before the total reaches 5001.
    collect_text(parse_json(many), frags, 0, 4999);  // fragments already held count
    EXPECT_EQ(frags.size(), 2u);

    // Longer than 200000 characters: not parsed, cleaned as text.
    std::string big = "[\"" + repeat("x", 200000) + "\"]";
    // The bracket and quote in the result prove that the input was treated as text: parsed JSON
    // would have given x's alone.
    EXPECT_EQ(flatten_richtext(std::string_view(big), 3), "[\"x");

    // The cut counts characters, adds nothing, and slices like the host.
    const std::string text = repeat("字", 6000);
    // The 6000 characters take 18000 bytes in UTF-8; the default limit keeps 5000 characters and
    // splits none.
    EXPECT_EQ(utf8_length(flatten_richtext(std::string_view(text))), 5000u);
    EXPECT_EQ(flatten_richtext(std::string_view("abcdef"), 0), "");
    // A negative limit drops characters from the end: 6 minus 2 leaves "abcd", and dropping more
    // than there are leaves nothing.
    EXPECT_EQ(flatten_richtext(std::string_view("abcdef"), -2), "abcd");
    EXPECT_EQ(flatten_richtext(std::string_view("abcdef"), -10), "");
    // The cut comes after tidying, so a newline at the cut stays.
    EXPECT_EQ(flatten_richtext(std::string_view("ab\n\ncd"), 3), "ab\n");
}

TEST(Coercion, ClipAsBoolAsInt) {
    EXPECT_EQ(clip(Json("abcdef"), Json(3)), "abc…");
    // The first three characters are "ab " and the blank is trimmed before the ellipsis. The
    // ellipsis is added when something was cut, so "abc" with limit 3 stays bare.
    EXPECT_EQ(clip(Json("ab cd"), Json(3)), "ab…");
    EXPECT_EQ(clip(Json("abc"), Json(3)), "abc");
    EXPECT_EQ(clip(Json("  abc  "), Json(10)), "abc");
    // Unusable limits leave this short text whole. "1.5" as text is refused, while the number 2.9
    // further down is cut to 2.
    for (const Json& n : {Json(0), Json(-5), Json("x"), Json(), Json("1.5"), Json(1e300 * 10)})
        EXPECT_EQ(clip(Json("abcdef"), n), "abcdef") << n.dump();
    EXPECT_EQ(clip(Json("abcdef"), Json(" 2 ")), "ab…");
    EXPECT_EQ(clip(Json("abcdef"), Json(2.9)), "ab…");
    EXPECT_EQ(clip(Json(0), Json(3)), "");
    EXPECT_EQ(clip(Json("字字字字"), Json(2)), "字字…");
    // A null limit means 400, not unlimited.
    EXPECT_EQ(clip(Json(std::string(500, 'a')), Json()), std::string(400, 'a') + "…");

    EXPECT_TRUE(lenient::switch_of(Json(), true));
    EXPECT_FALSE(lenient::switch_of(Json(""), true));
    for (const char* off : {" OFF ", "No", "None", "0", "false", ""})
        EXPECT_FALSE(lenient::switch_of(Json(off), true)) << off;
    // Text is off when it is one of the listed words, so "0.0" is on, whereas the number 0.0 below
    // is off.
    for (const Json& on : {Json("0.0"), Json("yes"), Json("2"), Json::array(), Json(0.5), Json(std::nan(""))})
        EXPECT_TRUE(lenient::switch_of(on, false)) << on.dump();
    EXPECT_FALSE(lenient::switch_of(Json(0), true));
    EXPECT_FALSE(lenient::switch_of(Json(0.0), true));

    // "12.9" is read as 12 and then raised to the lower bound.
    EXPECT_EQ(lenient::bounded_int(Json("12.9"), 400, 40, 2000), 40);
    EXPECT_EQ(lenient::bounded_int(Json("5000"), 400, 40, 2000), 2000);
    for (const Json& bad : {Json("abc"), Json(true), Json("inf"), Json("nan"), Json(), Json("12元"), Json("")})
        EXPECT_EQ(lenient::bounded_int(bad, 400, 40, 2000), 400) << bad.dump();
    // The fallback is held to the bounds too: 10 becomes 40.
    EXPECT_EQ(lenient::bounded_int(Json("abc"), 10, 40, 2000), 40);
    // With crossed bounds the lower one wins: 5 gives 10, although the upper bound is 3.
    EXPECT_EQ(lenient::bounded_int(Json(5), 0, 10, 3), 10);
    EXPECT_EQ(lenient::bounded_int(Json(" 1e3 "), 0, -100000, 100000), 1000);
    // Cutting goes toward zero, so -0.5 is a valid 0 and the fallback 7 is not used.
    EXPECT_EQ(lenient::bounded_int(Json("-0.5"), 7, -10, 10), 0);
    EXPECT_EQ(lenient::bounded_int(Json(7.8), 0, 0, 100), 7);
    // A value far beyond the integer range must end at the upper bound, so it has to be limited
    // before it is converted to an integer.
    EXPECT_EQ(lenient::bounded_int(Json(1e300), 0, 0, 100), 100);
}
