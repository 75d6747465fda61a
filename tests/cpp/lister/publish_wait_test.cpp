// The publish throttle's wait for any pair of monotonic stamps, and the
// spacing read from interval_seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "lister/task_run.h"

namespace sh::lister {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PublishWait, StaysWithinNoneAndTheGap) {
    struct Case {
        double now, last, gap, expected;
    } cases[] = {
        {100, 0, 60, 0},                        // no slot yet
        {100, 80, 60, 40},                      // 20 s after a slot
        {100, 40, 60, 0},                       // exactly 60 s after
        {100, 10, 60, 0},                       // long ago
        {100, 160, 60, 60},                     // a stamp from the future: the gap, never more
        {100, 100, 60, 60},  {100, -5, 60, 0},  // a stamp below zero counts as none
        {100, kNan, 60, 0},  {kNan, 50, 60, 0},   {kInf, 50, 60, 0},  {100, 80, 0, 0},  // the gap lowered for tests
        {100, 80, -3, 0},    {100, 80, kNan, 0},  {100, 80, 600, 40},                   // the gap never above 60
        {100, 500, 600, 60}, {100, 99.5, 1, 0.5},
    };
    for (const auto& c : cases) {
        const double w = publish_wait(c.now, c.last, c.gap);
        EXPECT_DOUBLE_EQ(w, c.expected) << c.now << " " << c.last << " " << c.gap;
        EXPECT_GE(w, 0);
        EXPECT_LE(w, 60);
    }
}

TEST(RunInterval, WholeNumbersOnly) {
    EXPECT_EQ(run_interval(Json::object()), 8);
    EXPECT_EQ(run_interval(Json{{"interval_seconds", 0}}), 8);
    EXPECT_EQ(run_interval(Json{{"interval_seconds", ""}}), 8);
    EXPECT_EQ(run_interval(Json{{"interval_seconds", 1}}), 2);
    EXPECT_EQ(run_interval(Json{{"interval_seconds", 2.9}}), 2);
    EXPECT_EQ(run_interval(Json{{"interval_seconds", "5"}}), 5);
    EXPECT_EQ(run_interval(Json{{"interval_seconds", -7}}), 2);
    EXPECT_THROW(run_interval(Json{{"interval_seconds", "2.5"}}), std::invalid_argument);
    EXPECT_THROW(run_interval(Json{{"interval_seconds", "nan"}}), std::invalid_argument);
    EXPECT_ANY_THROW(run_interval(Json{{"interval_seconds", kNan}}));
    EXPECT_ANY_THROW(run_interval(Json{{"interval_seconds", kInf}}));
    EXPECT_ANY_THROW(run_interval(Json{{"interval_seconds", 1e300}}));
}

}  // namespace
}  // namespace sh::lister
