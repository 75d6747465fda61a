#pragma once
// The frames of the IM protocol that the client writes: registration, sync
// request, heartbeat and the acknowledgement of every received frame. Each
// is one JSON object in the host's default text form (", " and ": ",
// non-ASCII escaped), members in the protocol's order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::live {

// The IM user agent that the registration carries.
extern const char* const kImUserAgent;

// The IM WebSocket endpoint: STALLHAND_WS_URL, by default the marketplace's.
std::string ws_url();

std::string registration_frame(std::string_view token, std::string_view device_id);
// The same with the frame's mid given (the caller keeps it to know the answer).
std::string registration_frame(std::string_view token, std::string_view device_id, std::string_view mid);

// What a frame received while the registration sent with `reg_mid` is still
// unanswered says of it. Accepted: the registration's own answer (its mid)
// with code 200. Refused: any answer (a frame with a "code" and no "lwp")
// whose code is not 200, as a number or as text, whatever its mid, since a
// service that refuses need not echo the mid. Nothing: every other frame
// (pushes, a 200 answer to another request), which settles nothing.
struct RegistrationVerdict {
    enum class Kind { nothing, accepted, refused };
    Kind kind = Kind::nothing;
    Json code;  // as received (refused)
};
RegistrationVerdict registration_verdict(const Json& frame, std::string_view reg_mid);
// now_ms: epoch milliseconds, read once for the frame (pts = now_ms * 1000).
std::string sync_frame(std::int64_t now_ms);
std::string heartbeat_frame();

// The acknowledgement of a received frame: code 200 and the frame's mid (or a
// fresh one), sid ("" when absent), app-key, ua and dt when present. Nullopt
// when there is none to send: the frame is not an object, or its headers are
// present, not empty and not an object.
std::optional<std::string> ack_frame(const Json& frame);

// The current epoch milliseconds of the core's clock.
std::int64_t now_ms();

}  // namespace sh::live
