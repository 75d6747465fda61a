#pragma once
// Sellers' keyword patterns are tried on every message of their item; each
// distinct pattern is compiled once (case-insensitive, the host's dialect,
// bounded matching) and kept in a small process-wide cache.
#include <memory>
#include <string_view>

#include "base/regex.h"

namespace sh::plans {

// Throws RegexError for a pattern that does not compile (not cached).
std::shared_ptr<const Regex> keyword_regex(std::string_view pattern);

}  // namespace sh::plans
