#pragma once
// The configuration sections "review" and "polish": their defaults and the
// way each setting is read. A setting read "as a whole number" takes an
// empty value (null, 0, false, "", [], {}) as its fallback and anything else
// through the host's int(); what int() refuses leaves as the host's error
// kind (std::invalid_argument for ValueError, std::overflow_error for
// OverflowError, lenient::TypeError for TypeError), so the operation that
// reads it fails the way the host's own code would.
//
// Threads: pure functions of their arguments; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace sh::review {

inline constexpr double POLL_INTERVAL = 60.0;   // seconds between two passes of the scheduler
inline constexpr double kFirstPassDelay = 5.0;  // seconds from start to the first pass
inline constexpr double kStopJoinSeconds = 3.0;
inline constexpr double kRetrySeconds = 300.0;  // a failed review is tried again this much later
inline constexpr std::int64_t kMaxTries = 3;
inline constexpr const char* kDefaultContent = "不错的买家，交易愉快";
inline constexpr const char* kNoClient = "账号凭证不可用";

const Json& default_review();  // DEFAULT_REVIEW
const Json& default_polish();  // DEFAULT_POLISH

// The section's defaults with every stored key laid over them (a stored null
// included, keys the defaults lack kept). `stored` that is no object adds nothing.
Json overlay_section(const Json& defaults, const Json& stored);

// review.dry_run: its truth, true when the key is absent.
bool dry_run_of(const Json& review);
// review.delay_seconds in whole seconds, at least 0.
std::int64_t delay_seconds_of(const Json& review);
// review.rating: 5 for an empty value.
std::int64_t rating_of(const Json& review);
// polish.hour / polish.minute, checked against 0..23 / 0..59
// (std::invalid_argument outside them, as the host's time of day refuses).
int hour_of(const Json& polish);
int minute_of(const Json& polish);
// polish.max_per_day: 0 (no cap) for an empty value.
std::int64_t max_per_day_of(const Json& polish);
// polish.interval_seconds: 30 for an empty value or 0, at least 3.
std::int64_t polish_pause_of(const Json& polish);
// polish.item_ids: each entry's text, entries blank after trimming dropped,
// the others untrimmed, in order. An empty value gives none; one text gives
// the ids it holds (base/id_list.h), one number its text, a map its keys.
std::vector<std::string> polish_list_of(const Json& polish);

}  // namespace sh::review
