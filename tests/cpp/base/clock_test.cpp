// The core clock's waits: a wait longer than the clock's range still waits
// (it used to overflow and return at once); a set event ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "base/clock.h"

namespace {

TEST(Event, AWaitBeyondTheClocksRangeWaitsUntilTheEventIsSet) {
    for (const double secs : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
        sh::Event ev;
        const auto start = std::chrono::steady_clock::now();
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ev.set();
        });
        const bool woke = ev.wait_for(secs);
        const auto waited = std::chrono::steady_clock::now() - start;
        setter.join();
        EXPECT_TRUE(woke) << secs;
        EXPECT_GE(waited, std::chrono::milliseconds(290)) << secs;
    }
}

TEST(Event, NoWaitForNothing) {
    sh::Event ev;
    for (const double secs : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_FALSE(ev.wait_for(secs));
    ev.set();
    EXPECT_TRUE(ev.wait_for(0.0));
}

}  // namespace
