/*
 * Turns configured timings into usable numbers and steps through the reconnect waits.
 * reconnect_backoff picks the list, which a Backoff then hands out one wait at a time.
 */
#include "live_link/connection_settings.h"

#include <algorithm>
#include <cmath>

#include "base/lenient.h"

namespace sh::live {

namespace {

bool usable_delay(const Json& v) {
    if (!v.is_number()) return false;  // booleans and texts are not delays
    const double d = v.get<double>();
    return std::isfinite(d) && d >= 0;
}

std::vector<Json> default_backoff() { return {3, 5, 10, 30, 60}; }

// One bad entry rejects the whole list: 3, -1, 10 gives the default list, not 3, 10.
bool is_default_backoff_needed(const Json& configured) {
    if (!configured.is_array() || configured.empty()) return true;
    for (const auto& v : configured)
        if (!usable_delay(v)) return true;
    return false;
}

}  // namespace

std::vector<Json> reconnect_backoff(const Json& advanced_section) {
    if (!advanced_section.is_object()) return default_backoff();
    auto it = advanced_section.find("reconnect_backoff");
    if (it == advanced_section.end() || is_default_backoff_needed(*it)) return default_backoff();
    return std::vector<Json>(it->begin(), it->end());
}

std::optional<double> positive_seconds(const Json& value) {
    const auto v = lenient::float_of(value);
    if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
    return v;
}

namespace {
// What an empty list waits (never built from a setting: reconnect_backoff
// falls back to the default list first).
const Json kEmptyListDelay = 60;
}  // namespace

// With 3, 5, 10, 30, 60 the sixth call returns 60 again. The reference points into this object, so
// it must not outlive it.
const Json& Backoff::next() {
    if (delays_.empty()) return kEmptyListDelay;
    const Json& d = delays_[std::min(index_, delays_.size() - 1)];
    ++index_;
    return d;
}

// Starting from 0 is enough for a filled list of non-negative waits; an empty one reports the 60
// seconds that next() would give.
double Backoff::largest() const {
    double most = delays_.empty() ? seconds_of(kEmptyListDelay) : 0.0;
    for (const Json& d : delays_) most = std::max(most, seconds_of(d));
    return most;
}

double seconds_of(const Json& delay) { return delay.is_number() ? delay.get<double>() : 0.0; }

}  // namespace sh::live
