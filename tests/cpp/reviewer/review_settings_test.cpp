/*
 * Pins how review and polish settings are read from loosely typed JSON, by wrapping one value at a
 * time in a one-member section. For the whole-number getters, null, "", 0 and an empty array give
 * the default, and other readable values are cut to whole numbers. Values that cannot be read that
 * way throw instead of falling back.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "base/lenient.h"
#include "reviewer/review_settings.h"

namespace sh::review {
namespace {

Json section(const char* key, Json value) { return Json{{key, std::move(value)}}; }

TEST(ReviewSettings, WholeNumberReadings) {
    struct Case {
        Json value;
        std::int64_t delay, rating, pause, cap;
    };
    // 0.5 splits the getters: the rating cuts it to 0 and keeps that, while the pause applies its
    // default after cutting and gives 30. A pause under 3 is raised to 3, and a negative delay
    // becomes 0, but rating and cap keep -30.
    const Case cases[] = {
        {Json(), 0, 5, 30, 0},        {Json(-30), 0, -30, 3, -30},  {Json(90.7), 90, 90, 90, 90},
        {Json("45"), 45, 45, 45, 45}, {Json(""), 0, 5, 30, 0},      {Json(0), 0, 5, 30, 0},
        {Json(1), 1, 1, 3, 1},        {Json(" 7 "), 7, 7, 7, 7},    {Json(0.5), 0, 0, 30, 0},
        {Json(true), 1, 1, 3, 1},     {Json::array(), 0, 5, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(delay_seconds_of(section("delay_seconds", c.value)), c.delay);
        EXPECT_EQ(rating_of(section("rating", c.value)), c.rating);
        EXPECT_EQ(polish_pause_of(section("interval_seconds", c.value)), c.pause);
        EXPECT_EQ(max_per_day_of(section("max_per_day", c.value)), c.cap);
    }
    EXPECT_EQ(delay_seconds_of(Json::object()), 0);
    EXPECT_EQ(rating_of(Json::object()), 5);
}

TEST(ReviewSettings, WhatIntRefusesFailsAsTheHostWould) {
    EXPECT_THROW(delay_seconds_of(section("delay_seconds", "abc")), std::invalid_argument);
    // Text must spell a whole number, so "4.5" throws although the number 90.7 is cut to 90.
    EXPECT_THROW(rating_of(section("rating", "4.5")), std::invalid_argument);
    EXPECT_THROW(polish_pause_of(section("interval_seconds", Json::array({1}))), lenient::TypeError);
    EXPECT_THROW(max_per_day_of(section("max_per_day", Json(std::numeric_limits<double>::infinity()))),
                 std::overflow_error);
}

TEST(ReviewSettings, TimeOfDayBounds) {
    EXPECT_EQ(hour_of(section("hour", 23)), 23);
    EXPECT_EQ(hour_of(section("hour", Json())), 0);
    EXPECT_EQ(minute_of(section("minute", "59")), 59);
    // Times out of range throw; they are not clamped to 23 or 59.
    EXPECT_THROW(hour_of(section("hour", 24)), std::invalid_argument);
    EXPECT_THROW(hour_of(section("hour", -1)), std::invalid_argument);
    EXPECT_THROW(minute_of(section("minute", 60)), std::invalid_argument);
}

TEST(ReviewSettings, DryRunAbsentIsOn) {
    EXPECT_TRUE(dry_run_of(Json::object()));
    // A stored null does not count as absent and reads false, while the text "false" is true
    // because it is not empty.
    EXPECT_FALSE(dry_run_of(section("dry_run", Json())));
    EXPECT_TRUE(dry_run_of(section("dry_run", "false")));
}

TEST(ReviewSettings, PolishList) {
    // Blank ids are dropped, the ideographic space included, but a kept id is not trimmed: "123 "
    // keeps its space.
    EXPECT_EQ(polish_list_of(section("item_ids", Json::array({"", " ", "123 ", 456, "\u3000"}))),
              (std::vector<std::string>{"123 ", "456"}));
    EXPECT_TRUE(polish_list_of(section("item_ids", Json())).empty());
    EXPECT_TRUE(polish_list_of(Json::object()).empty());
}

TEST(ReviewSettings, OverlayKeepsStoredNullsAndExtraKeys) {
    const Json got = overlay_section(default_review(), Json{{"dry_run", nullptr}, {"mine", 1}});
    EXPECT_TRUE(got["dry_run"].is_null());
    EXPECT_EQ(got["mine"], 1);
    EXPECT_EQ(got["rating"], 5);
    // A stored section that is not an object is ignored and the defaults come back unchanged.
    EXPECT_EQ(overlay_section(default_polish(), Json::array({1})), default_polish());
}

}  // namespace
}  // namespace sh::review
