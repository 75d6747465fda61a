#pragma once
// Descriptions in an item detail of the marketplace, whose layout is not
// fixed: a bounded search for description-like fields, and an HTML cleaner.
//
// Threads: pure functions (the compiled patterns are shared, read-only); any
// thread.
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::lister {

// The longest description-like text in `info` as plain text of at most 5000
// characters, or "". The search visits at most 400 nodes, last pushed first,
// no deeper than 4 below the detail and no further than a list's 50th
// element; a candidate is measured trimmed against the best so far as kept.
std::string extract_desc(const Json& info);

// `text` without HTML tags and five entities, blank runs squeezed, at most
// one empty line in a row, trimmed.
std::string strip_html(std::string_view text);

}  // namespace sh::lister
