/*
 * Turns the wall clock into local calendar fields plus a fraction of a second, and writes the day
 * as zero-padded text.
 */
#include "reviewer/local_clock.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/clock.h"

namespace sh::review {

std::string LocalTime::day_text() const { return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day); }

LocalTime local_now() {
    const double wall = clock::wall();
    // Rounding down keeps the fraction within 0 to 1 even for negative times: -0.25 gives -1 and
    // 0.75.
    const double whole = std::floor(wall);
    const std::time_t secs = static_cast<std::time_t>(whole);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    LocalTime t;
    // std::tm counts years from 1900 and months from 0.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.fraction = wall - whole;
    return t;
}

}  // namespace sh::review
