#pragma once
// The reviewer's one seam between wall time and local time: the daily
// polish window and its day markers are read through it, so a C++ test can
// put the scheduler at 09:59:59 without touching the process's clock.
//
// Threads: a LocalClock is called on the scheduler thread; the default one
// is safe on any thread.
#include <functional>
#include <string>

namespace sh::review {

struct LocalTime {
    int year = 1970, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0;
    double fraction = 0;  // of the second, 0 <= f < 1

    // "%Y-%m-%d"
    std::string day_text() const;
    // Seconds since local midnight, fraction included.
    double seconds_of_day() const { return hour * 3600.0 + minute * 60.0 + second + fraction; }
};

using LocalClock = std::function<LocalTime()>;

// clock::wall() (the core's clock, sped up in tests) in the process's time zone.
LocalTime local_now();

}  // namespace sh::review
