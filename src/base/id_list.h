#pragma once
// A list of ids typed or pasted as one text: the text is cut at runs of white
// space, commas and semicolons (ASCII and full-width) and the ideographic
// comma. The listing engine's paste box and the polish list's hand-edited
// text read ids the same way.
//
// Threads: a pure function (the compiled pattern is shared, read-only); any
// thread.
#include <string_view>
#include <vector>

namespace sh {

// What separates two ids.
inline constexpr std::string_view kIdSeparatorPattern = R"([\s,;，；、]+)";

// The non-blank chunks between separators, unchanged, in order, repeats
// kept; views into `text`.
std::vector<std::string_view> split_id_list(std::string_view text);

}  // namespace sh
