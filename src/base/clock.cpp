#include "base/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

namespace sh::clock {

namespace {

double seconds(std::chrono::duration<double> d) { return d.count(); }

// The origin a scaled wall clock runs from, when the environment names one.
std::optional<double> origin_from_env() {
    const char* v = std::getenv("STALLHAND_TIME_ORIGIN");
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const double origin = std::strtod(v, &end);
    if (end == v || *end || !std::isfinite(origin)) return std::nullopt;
    return origin;
}

struct Base {
    double scale;
    std::chrono::system_clock::time_point wall0 = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point mono0 = std::chrono::steady_clock::now();
    // The scaled wall reading at wall0: wall0 itself unless an origin is named.
    double scaled_wall0 = scaled_wall(origin_from_env().value_or(seconds(wall0.time_since_epoch())),
                                      seconds(wall0.time_since_epoch()), scale);
};

double scale_from_env() {
    const char* v = std::getenv("STALLHAND_TIME_SCALE");
    if (!v) return 1.0;
    const double s = std::atof(v);
    return s > 0 ? s : 1.0;
}

std::atomic<double>& scale_ref() {
    static std::atomic<double> s{scale_from_env()};
    return s;
}

const Base& base() {
    static const Base b{scale_ref().load()};
    return b;
}

using Steady = std::chrono::steady_clock;

// The real-time deadline `secs` clock seconds from now. The clock counts
// nanoseconds in 64 bits (about 292 years): a longer wait, converted as it
// stands, would overflow and end at once, so it is held to half the room the
// clock has left (more than a century), which no library arithmetic on the
// deadline can overflow. An infinite wait is the longest one.
Steady::time_point deadline_after(double secs) {
    const Steady::time_point start = Steady::now();
    const double real = secs / time_scale();
    const double room = std::chrono::duration<double>(Steady::time_point::max() - start).count();
    if (!(real < room * 0.5)) return Steady::time_point::max() - (Steady::time_point::max() - start) / 2;
    return start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(real));
}

}  // namespace

double time_scale() { return scale_ref().load(std::memory_order_relaxed); }
void set_time_scale(double scale) {
    if (scale > 0) scale_ref().store(scale);
}

double scaled_wall(double origin, double real, double scale) { return origin + (real - origin) * scale; }

double wall() {
    const auto& b = base();
    const double s = time_scale();
    if (s == 1.0) return seconds(std::chrono::system_clock::now().time_since_epoch());
    return b.scaled_wall0 + seconds(std::chrono::steady_clock::now() - b.mono0) * s;
}

double machine_wall() { return seconds(std::chrono::system_clock::now().time_since_epoch()); }

double monotonic() {
    const auto& b = base();
    return seconds(std::chrono::steady_clock::now() - b.mono0) * time_scale();
}

void sleep(double secs) {
    if (!(secs > 0)) return;
    std::this_thread::sleep_until(deadline_after(secs));
}

}  // namespace sh::clock

namespace sh {

void Event::set() {
    {
        std::lock_guard lk(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void Event::clear() {
    std::lock_guard lk(mutex_);
    set_ = false;
}

bool Event::is_set() const {
    std::lock_guard lk(mutex_);
    return set_;
}

bool Event::wait_for(double secs) const {
    std::unique_lock lk(mutex_);
    if (!(secs > 0)) return set_;
    return cv_.wait_until(lk, clock::deadline_after(secs), [&] { return set_; });
}

}  // namespace sh
