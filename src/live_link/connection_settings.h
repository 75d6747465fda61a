#pragma once
// The connection's configured timings, read leniently: a value that cannot
// serve falls back to its default instead of breaking the connection.
#include <cstddef>
#include <optional>
#include <vector>

#include "base/json.h"

namespace sh::live {

inline constexpr double kDefaultHeartbeatSeconds = 15;
inline constexpr double kDefaultTokenRefreshMinutes = 55;
inline constexpr double kCredentialWaitSeconds = 300;

// advanced.reconnect_backoff when it is a non-empty list of finite,
// non-negative numbers; the default 3, 5, 10, 30, 60 otherwise. The values
// keep their form (3 stays an integer) for the log line.
std::vector<Json> reconnect_backoff(const Json& advanced_section);

// A number or numeric text as the host's float() reads it, when it is finite
// and above zero; nullopt otherwise (the caller uses its default).
std::optional<double> positive_seconds(const Json& value);

// The back-off waits after unforced ends of a connection, by index: the
// last value repeats; a forced restart, and a connection that served longer
// than the largest wait, start over.
class Backoff {
public:
    explicit Backoff(std::vector<Json> delays) : delays_(std::move(delays)) {}
    const Json& next();
    void reset() { index_ = 0; }
    double largest() const;  // seconds
    std::size_t index() const { return index_; }

private:
    std::vector<Json> delays_;
    std::size_t index_ = 0;
};

// A delay's value in seconds (0 for anything that is not a number).
double seconds_of(const Json& delay);

}  // namespace sh::live
