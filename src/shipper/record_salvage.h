#pragma once
// What can still be read of a delivery record whose text is no valid JSON (a
// hand edit with a trailing comma, a file cut short): every member `"<name>":
// {...}` whose object parses on its own (trailing commas left out) is an
// entry, the entries an entry holds as members (it lost its closing brace)
// are lifted out again, and every other quoted text of the bytes left over
// may be a conversation's name. Nothing is guessed beyond that: a reader
// that keeps the entries and treats each such name as delivered forgets no
// delivery.
//
// Pure; any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace sh::ship {

struct RecordSalvage {
    std::vector<std::pair<std::string, Json>> entries;  // name -> its object, in file order
    std::vector<std::string> doubtful;                  // quoted texts of the unreadable bytes, once each
};

// `vocabulary`: texts that are the record's own member names and stage names,
// never a conversation's, left out of `doubtful`.
RecordSalvage salvage_record(std::string_view text, const std::vector<std::string>& vocabulary);

}  // namespace sh::ship
