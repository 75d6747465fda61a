#pragma once
// One pass from MessagePack bytes to JSON text, without building a value tree.
// It serves the common push; anything it cannot settle alone (a map whose keys
// repeat, which the host's dict merges) is left to the tree decoder.
#include <string>
#include <string_view>

namespace sh::proto {

enum class StreamResult {
    written,     // `out` holds the JSON text of the first value
    failed,      // the bytes are no MessagePack value with a JSON form
    needs_tree,  // a repeated map key: decode through MessagePackDecoder instead
};

StreamResult msgpack_to_json(std::string_view data, std::string& out);

}  // namespace sh::proto
