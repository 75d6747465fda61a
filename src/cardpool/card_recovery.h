#pragma once
// What can still be read of a card file that no longer parses: it may be the
// only record of keys already sold, and a restock of the same batch must not
// put those back on sale. The bytes are outside input (a torn write, a hand
// edit, another program): any bytes are read without failing.
// No state; any thread.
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
};

RecoveredSales recover_sales(std::string_view bytes);

// Every whole quoted text in the bytes ("..." with JSON escapes decoded; a
// text whose escapes do not decode is taken as written): the keys a file
// that cannot be parsed at all may have held.
std::unordered_set<std::string> quoted_texts(std::string_view bytes);

}  // namespace sh::cardpool
