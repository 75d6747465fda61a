/*
 * Builds the request signature and the message and device identifiers from the settings, the wall
 * clock and the random source. The two keys are read once and then shared by later calls; the
 * generators keep no state of their own.
 */
#include "proto_utils/identifiers.h"

#include <cmath>
#include <cstdint>

#include "base/clock.h"
#include "base/market_settings.h"
#include "base/md5.h"
#include "base/random.h"
#include "base/settings.h"

namespace sh::proto {

const std::string& app_key() {
    // Initialized on the first call, thread-safely; a setting changed later has no effect in this
    // process.
    static const std::string key = market_settings::app_key();
    return key;
}

const std::string& ws_app_key() {
    static const std::string key = setting("STALLHAND_WS_APP_KEY", "7c1e5db789a990418c697f06beb49844");
    return key;
}

std::string generate_sign(std::string_view t, std::string_view token, std::string_view data) {
    std::string text;
    text.reserve(token.size() + t.size() + data.size() + 16);
    text.append(token).append("&").append(t).append("&").append(app_key()).append("&").append(data);
    return md5_hex(text);
}

namespace {
std::int64_t epoch_millis() { return static_cast<std::int64_t>(std::floor(clock::wall() * 1000.0)); }
}  // namespace

std::string generate_mid() {
    // Truncation gives the number its range: 0.0074 becomes 7, written "7" and not "007".
    const int r = static_cast<int>(1000.0 * random_unit());
    return std::to_string(r) + std::to_string(epoch_millis()) + " 0";
}

std::string generate_uuid() {
    const std::int64_t t = epoch_millis();
    // The clock is read a second time, so these two digits need not belong to the millisecond in
    // t.
    const std::string micros = std::to_string(static_cast<std::int64_t>(std::floor(clock::wall() * 1000000.0)));
    const std::string d = micros.size() > 2 ? micros.substr(micros.size() - 2) : micros;
    return "-" + std::to_string(t) + d;
}

std::string generate_device_id(std::string_view user_id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(37 + user_id.size());
    for (int p = 0; p < 36; ++p) {
        if (p == 8 || p == 13 || p == 18 || p == 23) {
            out += '-';
        } else if (p == 14) {
            out += '4';
        } else {
            const int k = static_cast<int>(16.0 * random_unit());
            // Position 19 keeps two random bits and sets the top one: k = 13 gives (13 & 3) | 8 =
            // 9, so the digit is 8, 9, A or B.
            out += hex[p == 19 ? ((k & 3) | 8) : k];
        }
    }
    out += '-';
    out.append(user_id);
    return out;
}

}  // namespace sh::proto
