// Integers beyond 64 bits keep their digits through the reader, the writer
// and the host-like readings; a 64-bit integer never becomes one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "base/json_same.h"
#include "base/lenient.h"
#include "base/pyish.h"

namespace {

using sh::Json;

// The largest unsigned 64-bit value, 18446744073709551615, remains an ordinary number; the longer
// ones keep their digits as big integers. Spelling decides too: 1e20 is beyond 64 bits but is read
// as a float and written as 1e+20.
TEST(JsonBigInteger, DigitsSurviveReadingAndWriting) {
    const std::string text =
        R"({"id":99999999999999999999,"neg":-123456789012345678901234,"u":18446744073709551615,"f":1e20})";
    const Json v = sh::parse_json(text);
    EXPECT_TRUE(sh::is_big_integer(v["id"]));
    EXPECT_EQ(sh::big_integer_text(v["id"]), "99999999999999999999");
    EXPECT_EQ(sh::big_integer_text(v["neg"]), "-123456789012345678901234");
    EXPECT_FALSE(sh::is_big_integer(v["u"]));  // fits 64 bits
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_EQ(sh::dump_json(v),
              R"({"id":99999999999999999999,"neg":-123456789012345678901234,"u":18446744073709551615,"f":1e+20})");
    EXPECT_TRUE(sh::json_same(v, sh::parse_json(sh::dump_json(v))));
    // As doubles these two would be equal, so the comparison has to use the digits.
    EXPECT_FALSE(sh::json_same(v["id"], sh::parse_json("99999999999999999998")));
    // The reader's limit is 4300 digits: one more is a parse error, not a rounded value.
    EXPECT_THROW(sh::parse_json(std::string(4301, '9')), sh::JsonError);
    EXPECT_TRUE(sh::is_big_integer(sh::parse_json(std::string(4300, '9'))));
}

TEST(JsonBigInteger, ReadsAsTheHostsInt) {
    const Json big = sh::parse_json("99999999999999999999");
    const Json neg = sh::parse_json("-99999999999999999999");
    EXPECT_EQ(sh::lenient::host_text(big), "99999999999999999999");
    EXPECT_EQ(sh::py_repr(Json::array({big})), "[99999999999999999999]");
    EXPECT_STREQ(sh::py_type_name(big), "int");
    EXPECT_TRUE(sh::lenient::is_present(big));
    EXPECT_DOUBLE_EQ(*sh::lenient::float_of(big), 1e20);
    // 1e400 is beyond the range of a double; float_of throws here and does not return infinity.
    EXPECT_THROW(sh::lenient::float_of(sh::parse_json("1" + std::string(400, '0'))), std::overflow_error);
    EXPECT_THROW(sh::lenient::exact_int(big), std::overflow_error);
    EXPECT_EQ(sh::lenient::host_int(neg), INT64_MIN);  // saturates, as documented
    // Too large means the upper bound, 1000, not the default of 5.
    EXPECT_EQ(sh::lenient::bounded_int(big, 5, 1, 1000), 1000);
    // a plain binary value stays the host's bytes
    const Json bytes = Json::binary({'1', '2'});
    // The bytes are digits, yet this is no big integer: content alone does not make one. Such a
    // value has a repr but no JSON form, so dumping it throws.
    EXPECT_FALSE(sh::is_big_integer(bytes));
    EXPECT_EQ(sh::py_repr(bytes), "b'12'");
    EXPECT_THROW(sh::dump_json(bytes), sh::JsonError);
}

}  // namespace
