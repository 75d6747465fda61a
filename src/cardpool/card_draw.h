#pragma once
// The draw itself, shared by pop and pop_for_buyer: on a record the caller
// has loaded and holds stock_lock() for. Internal to cardpool.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace sh::cardpool {

// pop's count: a false-like value is 1, else int(); below 1 is 1. Throws the
// conversion error.
std::int64_t draw_count(const Json& n);

// Takes `need` keys from the front of `d` and records each sale (one clock
// reading), then saves `d` to `path` (the file of `safe_id`); or, when `d` holds fewer, the
// shortage record and nothing changes. Returns the CardPopResult. Logs
// nothing: the caller logs with log_draw once the lock is released.
Json draw_locked(Json& d, const std::string& safe_id, const std::string& path, std::int64_t need, const std::string& buyer,
                 const std::string& order);

// The info line of a successful draw: counts and the buyer, never a key.
void log_draw(const std::string& safe_id, const Json& result, std::int64_t need, const std::string& buyer);

}  // namespace sh::cardpool
