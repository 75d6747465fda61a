// The host's text forms that the core reproduces: float repr, JSON writing
// and reading, UTF-8 repair and decoding, base64.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "base/utf8_units.h"

using namespace sh;

TEST(FloatRepr, MatchesHostForms) {
    // The digits are the fewest that read back as the same double. Exponent form starts at 1e16
    // and below 0.0001: 1e15 is written out with ".0", while 0.00001 becomes 1e-05.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.2345e-7, "1.2345e-07"},
        {0.10000000149011612, "0.10000000149011612"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {100.0, "100.0"},
        {2.5, "2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(py_float_repr(c.in), c.out) << c.out;
    EXPECT_EQ(py_float_repr(std::nan("")), "nan");
    EXPECT_EQ(py_float_repr(-HUGE_VAL), "-inf");
}

TEST(JsonWriter, LayoutsAndEscapes) {
    const Json v = parse_json(R"({"b": [1, 2.0, "中\u00e9\"/\u007f", null], "a": {"x": true}})");
    // The compact style keeps 中, é and the DEL byte raw; the host default below adds spaces and
    // escapes all three. The slash stays as it is in both.
    EXPECT_EQ(dump_json(v, kCompact), "{\"b\":[1,2.0,\"中é\\\"/\x7f\",null],\"a\":{\"x\":true}}");
    EXPECT_EQ(dump_json(v, kHostDefault), R"({"b": [1, 2.0, "\u4e2d\u00e9\"/\u007f", null], "a": {"x": true}})");
    // Spaced and with sorted keys, but not limited to ASCII: "a" now comes before "b", against the
    // order of insertion.
    EXPECT_EQ(dump_json(v, JsonStyle{true, false, true}),
              "{\"a\": {\"x\": true}, \"b\": [1, 2.0, \"中é\\\"/\x7f\", null]}");
    std::string s;
    append_json_string(s, "\x01\b\f\n\r\t\xF0\x9F\x98\x80", true);
    EXPECT_EQ(s, R"("\u0001\b\f\n\r\t\ud83d\ude00")");
    EXPECT_EQ(dump_json(Json::array({std::nan(""), HUGE_VAL, -HUGE_VAL})), "[NaN,Infinity,-Infinity]");
    // Binary values have no JSON text form, so the writer throws.
    EXPECT_THROW(dump_json(Json::binary({1, 2})), JsonError);
}

TEST(JsonReader, HostSemantics) {
    const Json v = parse_json(R"({"k": 1, "j": 2, "k": 3})");
    EXPECT_EQ(dump_json(v), R"({"k":3,"j":2})");  // first place, last value
    EXPECT_TRUE(std::isnan(parse_json("NaN").get<double>()));
    EXPECT_EQ(parse_json("-Infinity").get<double>(), -HUGE_VAL);
    // Above the int64 range but still exact as an unsigned value; it must not slip into a double.
    EXPECT_EQ(parse_json("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(parse_json("-9223372036854775808").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // A number too large for a double reads as infinity, not as an error.
    EXPECT_TRUE(parse_json("1e400").get<double>() == HUGE_VAL);
    EXPECT_TRUE(parse_json("1.0").is_number_float());
    EXPECT_EQ(parse_json(R"("\ud83d\ude00")").get<std::string>(), "\xF0\x9F\x98\x80");
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1 2", "\"a\nb\"", "tru", "[1}"})
        EXPECT_THROW(parse_json(bad), JsonError) << bad;
}

TEST(JsonReader, DepthIsBounded) {
    // This text is also malformed, so it only shows that extreme nesting ends in an exception. The
    // limit itself is pinned below: exactly kMaxJsonDepth levels pass and one more is refused.
    const std::string deep(100000, '[');
    EXPECT_THROW(parse_json(deep), JsonError);
    std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_NO_THROW(parse_json(ok));
    EXPECT_THROW(parse_json("[" + ok + "]"), JsonError);
}

TEST(Utf8, ReplacesMaximalSubparts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xE2\x82\x41",
         "\xEF\xBF\xBD"
         "A"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    // A cut-off sequence gets one replacement mark for all its bytes, as E2 82 before "A" does. ED
    // cannot be followed by A0, so an encoded surrogate breaks at each byte and gets three.
    for (const auto& c : cases) EXPECT_EQ(utf8_decode_replacing(c.in), c.out);
    std::string err;
    EXPECT_FALSE(utf8_validate("\xC1", &err));
    EXPECT_EQ(err, "'utf-8' codec can't decode byte 0xc1 in position 0: invalid start byte");
    EXPECT_FALSE(utf8_validate("ab\xE2\x82", &err));
    // Positions count bytes from zero: "ab" fills 0 and 1, and the unfinished sequence is named as
    // the range 2-3.
    EXPECT_EQ(err, "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data");
    // An encoded surrogate passes only where the host's "surrogatepass" would take it.
    struct Pass {
        // ok is the verdict on the whole text, passed whether a surrogate was let through on the
        // way. The last row has them differ: the surrogate is taken, then FF fails.
        std::string in;
        bool ok;
        bool passed;
    };
    const Pass passes[] = {
        {"a\xED\xA0\x80"
         "b",
         true, true},
        {"\xED\xBF\xBF", true, true},
        {"\xED\x9F\xBF", true, false},
        {"\xED\xA0", false, false},
        {"\xED\xC0\x80", false, false},
        {"\xED\xA0\x80\xFF", false, true},
    };
    for (const auto& p : passes) {
        // Starts as the opposite of the expected value, so a validator that leaves the flag
        // unwritten fails the test.
        bool passed = !p.passed;
        EXPECT_EQ(utf8_validate_surrogatepass(p.in, nullptr, &passed), p.ok) << p.in;
        EXPECT_EQ(passed, p.passed) << p.in;
        EXPECT_EQ(utf8_validate(p.in), p.in == "\xED\x9F\xBF") << p.in;
    }
    // The accepted surrogate still counts as three bytes, which puts C1 at position 5.
    EXPECT_FALSE(utf8_validate_surrogatepass("ok\xED\xA0\x80\xC1", &err));
    EXPECT_EQ(err, "'utf-8' codec can't decode byte 0xc1 in position 5: invalid start byte");
    EXPECT_EQ(utf8_length("中a\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(utf8_prefix("中文字", 2), "中文");
}

// Decoded in one width, the units are the code points of the reference
// decoder, for every length around the eight- and sixteen-byte steps; what is
// not well-formed, or wider than the unit, is refused.
template <typename Unit>
std::optional<std::u32string> widened(std::string_view text) {
    const Utf8Measure m = utf8_measure(text);
    // One unit more than the count, filled with a marker: if it changed, the decoder wrote too
    // far. The returned string leaves it out.
    std::vector<Unit> units(m.count + 1, Unit{0x5A});
    if (!utf8_widen(text, m, units.data())) return std::nullopt;
    EXPECT_EQ(units[m.count], Unit{0x5A}) << "wrote past the count";
    return std::u32string(units.begin(), units.end() - 1);
}

TEST(Utf8, MeasuresAndWidensInOneWidth) {
    const struct {
        std::string piece;
        // The top of a range, not the character's own value: é is U+00E9 but measures as 0xFF, and
        // U+0100 already as 0xFFFF.
        char32_t widest;
    } pieces[] = {
        {"a", 0x7F}, {"\xC3\xA9", 0xFF}, {"\xC4\x80", 0xFFFF}, {"\xE4\xB8\xAD", 0xFFFF}, {"\xF0\x9F\x98\x80", 0x10FFFF},
    };
    for (const auto& p : pieces)
        for (size_t before = 0; before <= 20; ++before) {
            // Twenty ASCII characters surround the piece, which slides from the front to the end,
            // so a multi-byte sequence starts at every offset from 0 to 20 and straddles the block
            // edges.
            const std::string text = std::string(before, 'x') + p.piece + std::string(20 - before, 'y');
            const Utf8Measure m = utf8_measure(text);
            EXPECT_EQ(m.count, utf8_length(text)) << text;
            EXPECT_EQ(m.widest, p.widest) << text;
            const std::u32string expected = utf8_to_u32(text);
            EXPECT_EQ(widened<std::uint32_t>(text), expected) << text;
            EXPECT_EQ(widened<std::uint16_t>(text), p.widest <= 0xFFFF ? std::optional(expected) : std::nullopt);
            EXPECT_EQ(widened<std::uint8_t>(text), p.widest <= 0xFF ? std::optional(expected) : std::nullopt);
        }
    // Empty text is a success with no units, distinct from a refusal.
    EXPECT_EQ(widened<std::uint8_t>(""), std::u32string());
    const char* ill_formed[] = {
        "ab\x80"
        "cdefghijklmnopq",            // a lone continuation byte
        "abcdefghijklmnopq\xE4\xB8",  // cut short
        "\xC0\xAF"
        "abcdefghij",  // overlong
        "abcdefgh\xED\xA0\x80"
        "ijkl",              // an encoded surrogate
        "\xF5\x80\x80\x80",  // beyond U+10FFFF
        "\xC3"
        "abcdefghijklmnopqrstu",  // a lead byte without its continuation
    };
    // All three widths are tried, so a refusal by the 32-bit one cannot be blamed on a character
    // that is too wide.
    for (std::string_view text : ill_formed) {
        EXPECT_EQ(widened<std::uint8_t>(text), std::nullopt) << text;
        EXPECT_EQ(widened<std::uint16_t>(text), std::nullopt) << text;
        EXPECT_EQ(widened<std::uint32_t>(text), std::nullopt) << text;
    }
}

TEST(Base64, ForgivingDecodeAndErrors) {
    std::string out, err;
    EXPECT_TRUE(base64_decode("aGk=", out, err));
    EXPECT_EQ(out, "hi");
    // out still holds "hi" here, so the check below also shows that the result replaces old
    // content.
    EXPECT_TRUE(base64_decode("AA==AAAA", out, err));  // first complete padding ends the data
    EXPECT_EQ(out, std::string(1, '\0'));
    // One character carries six bits, too few for a byte, so no amount of padding helps.
    EXPECT_FALSE(base64_decode("A===", out, err));
    EXPECT_EQ(err,
              "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4");
    // Six characters leave two in the last group, which need two "=" and have one.
    EXPECT_FALSE(base64_decode("AAAAAA=", out, err));
    EXPECT_EQ(err, "Incorrect padding");
    // FF splits into 111111 and 11 padded to 110000, that is 63 and 48, or "/" and "w".
    EXPECT_EQ(base64_encode("\xff"), "/w==");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
}
