#pragma once
// Item ids in pasted text: share links, share texts and bare ids, several
// per paste. Each chunk is parsed on its own, so digits at the end of one
// line and the start of the next never run together.
//
// Threads: pure functions (the compiled patterns are shared, read-only); any
// thread.
#include <string>
#include <string_view>
#include <vector>

namespace sh::lister {

// The one item id in `text`: a link's itemId=/item_id=/id= value first, else
// a bare run of 8 to 20 digits touching no other digit; "" when none.
// Digits are any Unicode decimal digits and are returned as they stand.
std::string parse_item_id(std::string_view text);

// One chunk of a paste and its id ("" when it holds none); both are views
// into the text that was split.
struct IdChunk {
    std::string_view chunk;
    std::string_view id;
};

// The text cut at runs of white space, commas and semicolons (ASCII and
// full-width) and the ideographic comma; each non-blank chunk, unchanged,
// with its id, in order, repeats kept.
std::vector<IdChunk> split_item_ids(std::string_view raw_text);

}  // namespace sh::lister
