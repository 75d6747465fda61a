#pragma once
// What the reply plans add to the lenient readers (base/lenient.h): the
// error of a stored value that cannot be walked, and a text cut to a
// character budget.
//
// Threads: pure functions; any thread.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::plans {

// A stored value that cannot be walked where a list is expected (a number or
// true under `item_rules`); the host sees a TypeError.
struct PlanTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The budget of clip() when the one it is given is unusable.
inline constexpr std::int64_t kDefaultDescMax = 400;

// The value's text (falsy gives ""), trimmed; when longer than the budget n
// (read as the host's int(); unusable gives 400; 0 or less means no cut), its
// first n characters with trailing white space removed and "…" appended.
std::string clip(const Json& s, const Json& n);
std::string clip(std::string_view s, std::int64_t n);

}  // namespace sh::plans
