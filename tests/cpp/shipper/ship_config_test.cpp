/*
 * Checks how the shipper's setting readers turn loosely typed JSON into numbers, switches and
 * texts. Each reader takes the whole ship section and picks out its own key, so most cases build a
 * section with a single key. The tests go from absent keys, through empty, textual and
 * out-of-range values, to the two kinds of error for a number that can't be read.
 */
#include <gtest/gtest.h>

#include "shipper/ship_config.h"

using namespace sh;
using namespace sh::ship;

namespace {

// The inner braces form a pair whose first part is a string, which the JSON library reads as an
// object with one member.
Json ship_with(const char* key, Json value) { return Json{{key, std::move(value)}}; }

}  // namespace

TEST(ShipConfig, DefaultsOfAnEmptyOrMissingSection) {
    // Json() is null and stands for a section that is not there: the readers must give their
    // defaults for it and not throw.
    for (const Json& ship : {Json::object(), Json()}) {
        EXPECT_EQ(identify_retry_seconds(ship), 3.0);
        EXPECT_EQ(identify_retry_interval(ship), 1.0);
        EXPECT_TRUE(allow_guess_single_onsale(ship));
        EXPECT_FALSE(use_default_when_no_match(ship));
        EXPECT_EQ(default_content(ship), "");
        EXPECT_EQ(paid_reply_text(ship), "");
        EXPECT_EQ(mark_shipped_text(ship), "");
        EXPECT_TRUE(platform_confirm(ship));
        EXPECT_EQ(platform_confirm_window_minutes(ship), 120.0);
        EXPECT_FALSE(hold_if_unconfirmed(ship));
        EXPECT_EQ(unconfirmed_hold_hours(ship), 48.0);
        EXPECT_EQ(ship_rules(ship), Json::array());
        EXPECT_TRUE(feature_auto_ship(ship));
        EXPECT_TRUE(feature_paid_reply(ship));
        EXPECT_TRUE(feature_ship_to_chat(ship));
    }
}

// A key that is present but empty is not the same as an absent one. For identify_retry_seconds an
// absent key gives 3.0, while null, "" and 0 give 0.0.
TEST(ShipConfig, NumbersAsTheHostReadsThem) {
    struct Case {
        // A plain function pointer, so that one table can drive all four number readers.
        double (*reader)(const Json&);
        const char* key;
        Json value;
        double expected;
    };
    // The readers differ in how they treat empty values: the retry interval and the hold hours go
    // back to their defaults (1.0 and 48.0), the other two give 0.0. Limits come after the
    // conversion: an interval of 0.05 is raised to 0.2 and a window of -5 to 0.0. The confirm
    // window alone is tested here with unreadable values, and returns 120.0 for them.
    const Case cases[] = {
        {identify_retry_interval, "identify_retry_interval", 0, 1.0},
        {identify_retry_interval, "identify_retry_interval", "", 1.0},
        {identify_retry_interval, "identify_retry_interval", nullptr, 1.0},
        {identify_retry_interval, "identify_retry_interval", 0.05, 0.2},
        {identify_retry_interval, "identify_retry_interval", 0.2, 0.2},
        {identify_retry_interval, "identify_retry_interval", " 2.5 ", 2.5},
        {identify_retry_seconds, "identify_retry_seconds", 0, 0.0},
        {identify_retry_seconds, "identify_retry_seconds", "", 0.0},
        {identify_retry_seconds, "identify_retry_seconds", nullptr, 0.0},
        {identify_retry_seconds, "identify_retry_seconds", "5", 5.0},
        {identify_retry_seconds, "identify_retry_seconds", true, 1.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", 0, 0.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", "", 0.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", nullptr, 0.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", -5, 0.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", "90", 90.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", "abc", 120.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", Json::array({1}), 120.0},
        {platform_confirm_window_minutes, "platform_confirm_window_minutes", "nan", 120.0},
        {unconfirmed_hold_hours, "unconfirmed_hold_hours", 0, 48.0},
        {unconfirmed_hold_hours, "unconfirmed_hold_hours", "", 48.0},
        {unconfirmed_hold_hours, "unconfirmed_hold_hours", "12", 12.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reader(ship_with(c.key, c.value)), c.expected) << c.key << " = " << c.value.dump();
}

TEST(ShipConfig, AnUnreadableNumberRaisesWithTheHostsText) {
    try {
        identify_retry_seconds(ship_with("identify_retry_seconds", "abc"));
        // Reached only if the reader returns; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const ConfigValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
        // Text that is not a number is the plain value error, while the list below is the narrower
        // type error. Both are caught as ConfigValueError, so one handler covers the two.
        EXPECT_EQ(dynamic_cast<const ConfigTypeError*>(&e), nullptr);
    }
    try {
        unconfirmed_hold_hours(ship_with("unconfirmed_hold_hours", Json::array({1})));
        FAIL();
    } catch (const ConfigValueError& e) {
        EXPECT_STREQ(e.what(), "float() argument must be a string or a real number, not 'list'");
        EXPECT_NE(dynamic_cast<const ConfigTypeError*>(&e), nullptr);
    }
    EXPECT_THROW(identify_retry_interval(ship_with("identify_retry_interval", "x")), ConfigValueError);
}

TEST(ShipConfig, SwitchesAndTexts) {
    // Switches go by whether the value is empty: "no" and [0] are on, while "", null, 0 and false
    // are off.
    EXPECT_TRUE(platform_confirm(ship_with("platform_confirm", "no")));  // any non-empty text is on
    EXPECT_FALSE(platform_confirm(ship_with("platform_confirm", "")));
    EXPECT_FALSE(platform_confirm(ship_with("platform_confirm", nullptr)));
    EXPECT_FALSE(allow_guess_single_onsale(ship_with("allow_guess_single_onsale", 0)));
    EXPECT_TRUE(hold_if_unconfirmed(ship_with("hold_if_unconfirmed", Json::array({0}))));
    EXPECT_FALSE(feature_ship_to_chat(Json{{"ship_to_chat", false}}));
    EXPECT_EQ(paid_reply_text(ship_with("paid_reply_text", "   ")), "");
    // The ideographic space U+3000 is trimmed like an ordinary blank, along with the line break.
    EXPECT_EQ(paid_reply_text(ship_with("paid_reply_text", "\u3000 谢谢 \n")), "谢谢");
    // A number is turned into its text, but null below gives an empty text and not the word for
    // null.
    EXPECT_EQ(mark_shipped_text(ship_with("mark_shipped_text", 12)), "12");
    EXPECT_EQ(default_content(ship_with("default_content", nullptr)), "");
    // An empty object in place of the list reads as no rules.
    EXPECT_EQ(ship_rules(ship_with("rules", Json::object())), Json::array());
}
