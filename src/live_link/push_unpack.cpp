/*
 * Takes a received frame apart down to its items' payloads and decodes them. frame_push_items
 * yields the list, item_payload the data of one item, is_plain_json_payload tells which payloads
 * to pass over, and decode_push_payload turns the others into JSON. A missing or empty member
 * means there is nothing to do, while a wrong type on the way throws PushShapeError.
 */
#include "live_link/push_unpack.h"

#include <string>

#include "base/base64.h"
#include "base/lenient.h"
#include "base/utf8.h"
#include "proto_utils/sync_decode.h"

namespace sh::live {

std::vector<Json> frame_push_items(const Json& frame) {
    if (!frame.is_object()) throw PushShapeError("received frame is not an object");
    const Json* body = lenient::truthy_member(frame, "body");
    if (!body) return {};
    if (!body->is_object()) throw PushShapeError("frame body is not an object");
    const Json* package = lenient::truthy_member(*body, "syncPushPackage");
    if (!package) return {};
    if (!package->is_object()) throw PushShapeError("syncPushPackage is not an object");
    const Json* data = lenient::truthy_member(*package, "data");
    if (!data) return {};
    if (!data->is_array()) throw PushShapeError("syncPushPackage data is not a list");
    // The items are copied, so the list does not depend on the frame's lifetime.
    return std::vector<Json>(data->begin(), data->end());
}

Json item_payload(const Json& item) {
    if (!lenient::is_present(item)) return nullptr;
    if (!item.is_object()) throw PushShapeError("pushed item is not an object");
    const Json* payload = lenient::truthy_member(item, "data");
    return payload ? *payload : Json();
}

bool is_plain_json_payload(std::string_view payload) {
    for (unsigned char c : payload)
        if (c >= 0x80) return false;  // the host's decoder refuses non-ASCII text
    // Restores padding the sender left off: 6 characters get two "=" to make 8, while 8 stay as
    // they are.
    std::string padded(payload);
    while (padded.size() % 4 != 0) padded += '=';
    std::string bytes, error;
    if (!base64_decode(padded, bytes, error)) return false;
    if (!utf8_validate(bytes)) return false;
    // The parsed value is discarded; only whether parsing succeeds matters, and a parse error is
    // an ordinary "no".
    try {
        parse_json(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Json decode_push_payload(std::string_view payload) { return parse_json(proto::decrypt(payload)); }

}  // namespace sh::live
