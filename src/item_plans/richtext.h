#pragma once
// Item descriptions to plain text. A description arrives as the
// marketplace's rich-text JSON (a tree of nodes), as HTML, as JSON text that
// was quoted once more, or as plain text; whatever it is, the buyer and the AI
// must only ever see clean text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sh::plans {

// Keys of a rich-text node that may hold the node's own text, in order.
inline constexpr std::array<std::string_view, 6> kTextKeys{"text", "content", "value", "plain", "desc", "title"};
// Keys of a rich-text node that may hold its children, in order.
inline constexpr std::array<std::string_view, 10> kChildKeys{"children", "child", "elements", "element", "items",
                                                             "list",     "nodes", "node",     "content", "body"};

// Bounds that keep the work per description small whatever the marketplace sends.
inline constexpr size_t kMaxJsonChars = 200000;  // longer descriptions are not parsed as JSON
inline constexpr std::int64_t kMaxNodeDepth = 10;
inline constexpr size_t kMaxFragments = 5000;  // no fragment is added once more are held
inline constexpr size_t kMaxTagChars = 400;    // characters between a tag's angle brackets
inline constexpr std::int64_t kDefaultFlattenLimit = 5000;

// The patterns, in the host's regular-expression syntax, for callers that
// want to show or reuse them.
inline constexpr std::string_view kHtmlTagPattern = "<[^>]{1,400}>";
inline constexpr std::string_view kWsPattern = "[ \\t\\u3000]{2,}";
inline constexpr std::string_view kZwPattern = "[\\u200b\\u200c\\u200d\\u2060\\ufeff]";
inline constexpr std::string_view kNbspPattern = "[\\u00a0\\u1680\\u2000-\\u200a\\u202f\\u205f\\u3000]";

// Plain text of at most `limit` characters (a negative limit drops that many
// from the end, as a slice would). Never fails.
std::string flatten_richtext(std::string_view raw, std::int64_t limit = kDefaultFlattenLimit);
// Any value: null is empty, a text is itself, anything else its host text form.
std::string flatten_richtext_value(const Json& raw, std::int64_t limit = kDefaultFlattenLimit);

// Appends the text fragments of `node` in document order. `held` counts
// fragments the caller already holds ahead of `out` (they count toward the
// fragment limit).
void collect_text(const Json& node, std::vector<std::string>& out, std::int64_t depth = 0, size_t held = 0);

// Line endings unified, character references decoded, invisible characters
// removed, wide spaces made plain, space runs shrunk, lines trimmed, runs of
// empty lines shrunk to one, the whole trimmed.
std::string tidy(std::string_view s);
// Any value: one the host finds false gives "", another non-text its text form.
std::string tidy_value(const Json& s);

}  // namespace sh::plans
