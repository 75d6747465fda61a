#pragma once
// What can still be read of a card file that no longer parses: it may be the
// only record of keys already sold, and a restock of the same batch must not
// put those back on sale. The bytes are outside input (a torn write, a hand
// edit, another program): any bytes are read without failing.
// No state; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/json.h"

namespace sh::cardpool {

struct RecoveredSales {
    // CardUse records read from the file's "used" list, in file order: `key`
    // always, `buyer`, `ts` and `order` when they could be read.
    Json used = Json::array();
    // Whether a "used" list was found at all (even an empty one): when it was
    // not, nothing of the file's structure can be trusted.
    bool found_list = false;
    // Whether the walk over the list read every element and reached its
    // closing bracket. When it did not (a torn member, an unquoted value, a
    // comment, bytes cut off), the walk went on at the next sale object it
    // could find, and sales may still hide in the bytes from `broken_at` on.
    bool complete = false;
    size_t broken_at = std::string_view::npos;
};

RecoveredSales recover_sales(std::string_view bytes);

// Every text between two quotes in the bytes from `from` on, read both ways
// round (the quote that opens a text may as well close one, since damage can
// take a quote away), JSON escapes decoded where they decode: the keys that
// damaged bytes may have held.
std::unordered_set<std::string> quoted_texts(std::string_view bytes, size_t from = 0);

}  // namespace sh::cardpool
