#pragma once
// The one clock of the core. Tests run it faster through STALLHAND_TIME_SCALE
// (a factor: 100 makes a 30 s wait take 0.3 s); wall and monotonic readings
// advance at the same scaled rate, so every interval stays consistent.
// Production never sets it. STALLHAND_TIME_ORIGIN (epoch seconds, tests only)
// names the moment from which a scaled wall clock runs fast, instead of the
// process's first reading: processes started one after another with the same
// origin read the same scaled time, as the processes of one test (a shop
// restarted, a second shop beside it) must.
#include <condition_variable>
#include <mutex>

namespace sh::clock {

double wall();  // seconds since the UNIX epoch, with fraction
// This machine's own clock, never sped up: what a peer's clock (the Date of
// its answers) is measured against. Equal to wall() in production.
double machine_wall();
double monotonic();  // seconds on a clock that never jumps
void sleep(double seconds);
double time_scale();
void set_time_scale(double scale);  // for tests; call before any waiting starts

// The scaled wall reading `real` epoch seconds give when the clock runs
// `scale` times fast from `origin`: origin + (real - origin) * scale.
double scaled_wall(double origin, double real, double scale);

}  // namespace sh::clock

namespace sh {

// A flag that sleeping threads can be woken by: loops wait on it instead of
// sleeping, so stop() takes effect at once.
class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    // Waits up to `seconds` (clock time); true when the event is set.
    bool wait_for(double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace sh
