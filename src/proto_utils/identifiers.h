#pragma once
// Gateway signatures and the identifiers of IM frames and devices.
#include <string>
#include <string_view>

namespace sh::proto {

// The marketplace's application keys. They identify this client to the
// gateway and the IM service; deployments may override them
// (STALLHAND_APP_KEY, STALLHAND_WS_APP_KEY).
const std::string& app_key();
const std::string& ws_app_key();

// md5(token "&" t "&" APP_KEY "&" data), lowercase hex. Nothing is trimmed or
// escaped: an empty token still leaves its "&".
std::string generate_sign(std::string_view t, std::string_view token, std::string_view data);

// R (0..999, unpadded) then the epoch milliseconds, then " 0".
std::string generate_mid();
// "-", the epoch milliseconds, then the last two digits of a second reading in microseconds.
std::string generate_uuid();
// A random version-4 style UUID in upper-case hex, "-", then the user id unchanged.
std::string generate_device_id(std::string_view user_id);

}  // namespace sh::proto
