#pragma once
// The local item list (listing.my_items, owned by the listing engine) as the
// client reads it: raw, walked the way the host would walk the stored value,
// with the failures the host would meet for a value of the wrong shape.
#include <vector>

#include "base/json.h"

namespace sh::live {

// The entries of the section's my_items: none for an absent or false value,
// the elements of a list, the keys of a map, the characters of a text.
// Throws std::runtime_error for a value that cannot be walked (a number).
std::vector<Json> local_item_list(const Json& listing_section);

// entry[key] (null when absent). Throws std::runtime_error when the entry is
// not a map, as reading a field of it would fail in the host.
const Json& local_item_field(const Json& entry, const char* key);

}  // namespace sh::live
