#pragma once
// Unpacking a received frame's sync push: the list of pushed items, each
// item's payload, the test that skips payloads that are plain JSON, and the
// decoding of the others (base64 of MessagePack) into a SyncMessage.
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sh::live {

// The frame (or one of the members leading to its items) has the wrong
// shape: the handling of that frame ends here.
struct PushShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// body.syncPushPackage.data of the frame; empty when absent or empty. Throws
// PushShapeError when the frame is not an object or a member on the way is
// present, not empty and of the wrong type.
std::vector<Json> frame_push_items(const Json& frame);

// The item's "data"; null when the item or its payload is absent or empty.
// Throws PushShapeError for an item that is present and not an object.
Json item_payload(const Json& item);

// Whether the payload is base64 (padded with "=") of UTF-8 JSON text: such
// items are not pushed messages and are skipped. Never throws.
bool is_plain_json_payload(std::string_view payload);

// The SyncMessage of a MessagePack payload: decrypt's JSON text, parsed.
// Undecodable payloads give decrypt's fallback objects.
Json decode_push_payload(std::string_view payload);

}  // namespace sh::live
