/*
 * Pins how text, doubles and JSON values become numbers, and how a number prints in %g form. One
 * table drives the float and the int reader over the same texts, so a text that only one of them
 * takes stands out. Results the table cannot hold follow it: NaN, saturation and the readers of
 * other types.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/lenient.h"
#include "base/pyish.h"

using namespace sh;

TEST(PyishNumbers, FloatAndIntOfText) {
    // text, float() result (nullopt: the host raises), int() result
    struct Case {
        const char* text;
        std::optional<double> f;
        // For example "1e5_0" is 1e50 as a float, the underscore joining exponent digits, yet no
        // int.
        std::optional<std::int64_t> i;
    } cases[] = {
        {" 5 ", 5.0, 5},
        {"\u2003"
         "5\u3000",
         5.0, 5},
        {"1_0", 10.0, 10},
        {"_1", {}, {}},
        {"1__0", {}, {}},
        {"١٢", 12.0, 12},
        {"１２.５", 12.5, {}},
        {"1e5_0", 1e50, {}},
        {"+.5", 0.5, {}},
        {"5.", 5.0, {}},
        {".", {}, {}},
        {"1e", {}, {}},
        {"0x10", {}, {}},
        {"\x1c"
         "5",
         {},
         {}},
        {"5\x7f", {}, {}},
        {"", {}, {}},
        {"1e999", HUGE_VAL, {}},
        {"-0012", -12.0, -12},
        {"12元", {}, {}},
        {"True", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py_float_from_text(c.text), c.f) << c.text;
        EXPECT_EQ(py_int_from_text(c.text), c.i) << c.text;
    }
    // NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*py_float_from_text(" NaN ")));
    EXPECT_EQ(py_float_from_text("-iNfinity"), -HUGE_VAL);

    bool saturated = false;
    EXPECT_EQ(py_int_from_text("99999999999999999999", &saturated), INT64_MAX);
    EXPECT_TRUE(saturated);
    // The flag is still true from the call before, so this also shows that a fitting value resets
    // it.
    EXPECT_EQ(py_int_from_text("-9223372036854775808", &saturated), INT64_MIN);
    EXPECT_FALSE(saturated);
    EXPECT_FALSE(py_int_from_text(std::string(4301, '1')).has_value());  // the host's digit limit
    EXPECT_FALSE(py_int_from_float(NAN).has_value());
    // Cut towards zero; rounding down would give -3.
    EXPECT_EQ(py_int_from_float(-2.9), -2);
    EXPECT_EQ(py_int_of(Json(true)), 1);
    EXPECT_FALSE(py_int_of(Json()).has_value());
    EXPECT_EQ(lenient::float_of(Json("  7 ")), 7.0);
}

TEST(PyishNumbers, PercentG) {
    EXPECT_EQ(py_percent_g(88), "88");
    EXPECT_EQ(py_percent_g(12.5), "12.5");
    EXPECT_EQ(py_percent_g(1500000), "1.5e+06");
    EXPECT_EQ(py_percent_g(0.0001), "0.0001");
    EXPECT_EQ(py_percent_g(0.00001), "1e-05");
    EXPECT_EQ(py_percent_g(123456789), "1.23457e+08");
    EXPECT_EQ(py_percent_g(-NAN), "nan");
    EXPECT_EQ(py_percent_g(-HUGE_VAL), "-inf");
}
