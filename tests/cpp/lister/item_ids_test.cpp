// The paste splitter walks plain ASCII itself and leaves everything else to
// the separator pattern: whatever the text, it must cut where the pattern
// alone would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/pyish.h"
#include "base/regex.h"
#include "lister/item_ids.h"
#include "lister/lister_constants.h"
#include "support/piece_texts.h"

namespace sh::lister {
namespace {

// Holds split_item_ids to a reference splitter built on the separator pattern alone, and checks
// which id parse_item_id reads from a chunk. The reference searches from the current position,
// keeps the non-blank text before each separator and moves past it. chunks_of reduces the real
// splitter's answer to its chunk strings, so both lists can be compared in order.
std::vector<std::string> chunks_by_pattern(std::string_view text) {
    static const Regex separator(ID_SEPARATOR_PATTERN);
    std::vector<std::string> out;
    if (py_strip(text).empty()) return out;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto m = separator.search(text, pos);
        // An empty match would leave pos where it is and loop for ever, so it ends the search like
        // no match.
        if (!m || m->end() == m->start()) break;
        if (auto chunk = text.substr(pos, m->start() - pos); !py_strip(chunk).empty()) out.emplace_back(chunk);
        pos = m->end();
    }
    if (pos < text.size() && !py_strip(text.substr(pos)).empty()) out.emplace_back(text.substr(pos));
    return out;
}

std::vector<std::string> chunks_of(std::string_view text) {
    std::vector<std::string> out;
    for (const IdChunk& c : split_item_ids(text)) out.emplace_back(c.chunk);
    return out;
}

TEST(ItemIds, SplitCutsWhereThePatternWould) {
    const std::string pieces[] = {" ",        "\t", "\n",       "\r\n", "\v",  "\f",  "\x1c",   "\x85",
                                  "\xc2\x85", ",",  ";",        "，",   "；",  "、",  "\u3000", "\u00a0",
                                  "\u2028",   "a",  "12345678", "\x7f", "id=", "\xe3"};
    testing::for_piece_texts(pieces, 8, 20000, 11, [](const std::string& text) {
        ASSERT_EQ(chunks_of(text), chunks_by_pattern(text)) << text;
    });
}

TEST(ItemIds, ABareChunkOfDigitsIsItsOwnId) {
    // A run of 8 to 20 digits is an id; 7 or 21 give none. In the last row the seven digits after
    // id= are too short, so the later run of eight is taken.
    const std::pair<const char*, const char*> cases[] = {
        {"12345678", "12345678"},
        {"1234567", ""},
        {"12345678901234567890", "12345678901234567890"},
        {"123456789012345678901", ""},
        {" 12345678 ", "12345678"},
        {"x?id=87654321&y", "87654321"},
        {"a12345678", "12345678"},
        {"id=1234567 12345678", "12345678"},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_item_id(text), id) << text;
}

}  // namespace
}  // namespace sh::lister
