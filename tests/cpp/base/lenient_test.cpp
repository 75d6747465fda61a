// The lenient readers where two readings of the same value differ on
// purpose: str(v) against (str(v) if v else ""), and the int() that refuses
// what does not fit against the one that saturates with the host's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/lenient.h"

using namespace sh;

TEST(Lenient, TheTwoTextReadingsPartOnlyOnFalseLikeValues) {
    struct Case {
        Json value;
        const char* host_text;      // str(v)
        const char* text_or_empty;  // str(v) if v else ""
        const char* trimmed;        // the latter, stripped
    } cases[] = {
        {Json(), "None", "", ""},
        {Json(false), "False", "", ""},
        {Json(0), "0", "", ""},
        {Json(0.0), "0.0", "", ""},
        {Json(""), "", "", ""},
        {Json::array(), "[]", "", ""},
        {Json::object(), "{}", "", ""},
        {Json(" 12 "), " 12 ", " 12 ", "12"},
        {Json(7), "7", "7", "7"},
        {Json(1.5), "1.5", "1.5", "1.5"},
        {Json(true), "True", "True", "True"},
        {Json("\u3000 "), "\u3000 ", "\u3000 ", ""},  // true-like, yet nothing once stripped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(lenient::host_text(c.value), c.host_text);
        EXPECT_EQ(lenient::text_or_empty(c.value), c.text_or_empty);
        EXPECT_EQ(lenient::trimmed_text_or_empty(c.value), c.trimmed);
    }
}

TEST(Lenient, MembersOfWhatIsNoObjectAreMissing) {
    const Json obj = {{"a", 0}, {"b", nullptr}, {"c", " x "}};
    for (const Json& not_object : {Json::array({1, 2}), Json("a"), Json()}) {
        EXPECT_EQ(lenient::find_member(not_object, "a"), nullptr);
        EXPECT_TRUE(lenient::member_or_null(not_object, "a").is_null());
    }
    EXPECT_EQ(lenient::truthy_member(obj, "a"), nullptr);  // present but false-like
    EXPECT_NE(lenient::find_member(obj, "a"), nullptr);
    EXPECT_EQ(lenient::member_or(obj, "b", 5), Json());  // present null is kept
    EXPECT_EQ(lenient::member_or(obj, "z", 5), Json(5));
    EXPECT_EQ(lenient::member_text_if_truthy(obj, "a"), "");
    EXPECT_EQ(lenient::member_text_if_truthy(obj, "c"), " x ");
    // the member's text unless missing or null: a false-like value keeps its text
    EXPECT_EQ(lenient::member_text_if_not_null(obj, "a"), "0");
    EXPECT_EQ(lenient::member_text_if_not_null(obj, "b"), "");
    EXPECT_EQ(lenient::member_text_if_not_null(obj, "z"), "");
    EXPECT_EQ(lenient::member_text_if_not_null(obj, "c"), " x ");
    EXPECT_EQ(lenient::member_text_if_not_null(Json::array({1}), "a"), "");
    EXPECT_EQ(lenient::member_text_if_not_null(Json{{"t", true}, {"f", 1.5}}, "t"), "True");
    // str(obj.get(key, "")): only a missing member is empty
    EXPECT_EQ(lenient::member_text_if_found(obj, "a"), "0");
    EXPECT_EQ(lenient::member_text_if_found(obj, "b"), "None");
    EXPECT_EQ(lenient::member_text_if_found(obj, "z"), "");
    EXPECT_EQ(lenient::member_text_if_found(obj, "c"), " x ");
    EXPECT_EQ(lenient::member_text_if_found(Json("a"), "a"), "");
    // only a text member is read
    EXPECT_EQ(lenient::member_text_if_string(obj, "c"), " x ");
    for (const char* key : {"a", "b", "z"}) EXPECT_EQ(lenient::member_text_if_string(obj, key), "") << key;
    EXPECT_EQ(lenient::member_text_if_string(Json{{"l", Json::array({"x"})}}, "l"), "");
    // member_text_if_truthy trimmed as the host's strip(), Unicode blanks included
    EXPECT_EQ(lenient::member_trimmed_if_truthy(obj, "c"), "x");
    EXPECT_EQ(lenient::member_trimmed_if_truthy(Json{{"t", "\u3000商品 \n"}, {"n", 12}}, "t"), "商品");
    EXPECT_EQ(lenient::member_trimmed_if_truthy(Json{{"n", 12}}, "n"), "12");
    for (const char* key : {"a", "b", "z"}) EXPECT_EQ(lenient::member_trimmed_if_truthy(obj, key), "") << key;
}

TEST(Lenient, TheTwoIntReadingsRefuseDifferently) {
    const double inf = std::numeric_limits<double>::infinity();
    // both read what int() reads
    for (const auto& [v, n] : std::initializer_list<std::pair<Json, std::int64_t>>{
             {Json(" 42 "), 42}, {Json(true), 1}, {Json(-3.9), -3}, {Json(7), 7}}) {
        EXPECT_EQ(lenient::exact_int(v), n) << v.dump();
        EXPECT_EQ(lenient::host_int(v), n) << v.dump();
    }
    // beyond 64 bits: refused, or saturated
    EXPECT_THROW(lenient::exact_int(Json("99999999999999999999")), std::overflow_error);
    EXPECT_EQ(lenient::host_int(Json("99999999999999999999")), std::numeric_limits<std::int64_t>::max());
    // a type int() refuses: the host's TypeError for both
    EXPECT_THROW(lenient::exact_int(Json::array()), lenient::TypeError);
    EXPECT_THROW(lenient::exact_int(Json()), lenient::TypeError);
    EXPECT_THROW(lenient::host_int(Json::array()), lenient::TypeError);
    for (const Json& v : {Json(std::nan("")), Json("x")}) {
        EXPECT_THROW(lenient::exact_int(v), std::invalid_argument) << v.dump();
        EXPECT_THROW(lenient::host_int(v), std::invalid_argument) << v.dump();
    }
    EXPECT_THROW(lenient::exact_int(Json(inf)), std::overflow_error);
    EXPECT_THROW(lenient::host_int(Json(-inf)), std::overflow_error);
}

TEST(Lenient, SwitchesBoundedNumbersAndIteration) {
    EXPECT_TRUE(lenient::switch_of(Json(std::nan("")), false));
    EXPECT_FALSE(lenient::switch_of(Json(" Off "), true));
    EXPECT_TRUE(lenient::switch_of(Json(), true));
    EXPECT_EQ(lenient::bounded_int(Json(" 1e3 "), 5, 0, 500), 500);
    EXPECT_EQ(lenient::bounded_int(Json(true), 5, 0, 500), 5);  // a boolean's text is no number
    EXPECT_EQ(lenient::bounded_int(Json(-7.9), 5, -100, 100), -7);
    EXPECT_EQ(lenient::float_or(Json("x"), 2.5), 2.5);
    EXPECT_EQ(lenient::float_or_zero(Json()), 0.0);
    EXPECT_THROW(lenient::float_or_zero(Json("x")), std::invalid_argument);
    EXPECT_THROW(lenient::float_or_zero(Json::array({1})), lenient::TypeError);
    EXPECT_EQ(lenient::elements_of(Json("卡密")), (std::vector<Json>{"卡", "密"}));
    EXPECT_EQ(lenient::elements_of(Json{{"k", 1}}), (std::vector<Json>{"k"}));
    EXPECT_TRUE(lenient::elements_of(Json(0)).empty());  // (v or []) of a false-like value
    EXPECT_THROW(lenient::elements_of(Json(3)), lenient::TypeError);
}
