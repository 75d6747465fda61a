// Every text frame the IM gateway sends goes through these steps: whatever
// its bytes, each step answers or refuses the frame without crashing, an
// acknowledgement is JSON text, and a classified push has the texts it claims.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/json.h"
#include "live_link/im_protocol.h"
#include "live_link/push_dispatch.h"
#include "live_link/push_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sh::Json frame;
    try {
        frame = sh::parse_json(text);
    } catch (const sh::JsonError&) {
        return 0;  // not JSON: no acknowledgement, nothing dispatched
    }
    if (const auto ack = sh::live::ack_frame(frame)) {
        const sh::Json back = sh::parse_json(*ack);
        if (!back.is_object() || back["code"] != 200 || !back["headers"].is_object()) __builtin_trap();
    }
    std::vector<sh::Json> items;
    try {
        items = sh::live::frame_push_items(frame);
    } catch (const sh::live::PushShapeError&) {
        return 0;
    }
    for (const auto& item : items) {
        sh::Json payload;
        try {
            payload = sh::live::item_payload(item);
        } catch (const sh::live::PushShapeError&) {
            return 0;
        }
        if (!payload.is_string()) continue;
        const auto& p = payload.get_ref<const std::string&>();
        if (sh::live::is_plain_json_payload(p)) continue;
        const sh::Json message = sh::live::decode_push_payload(p);
        const auto kind = sh::live::classify_push(message);
        if (const auto* chat = std::get_if<sh::live::ChatMessage>(&kind))
            if (chat->cid.find('@') != std::string::npos) __builtin_trap();
    }
    return 0;
}
