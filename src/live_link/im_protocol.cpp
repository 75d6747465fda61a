/*
 * Builds the JSON frames the client sends over the IM WebSocket and reads the two things it needs
 * from received ones: what to acknowledge and whether the registration was accepted. Requests
 * carry a mid, and an answer is matched to its request by that mid. A caller that wants to
 * recognise the registration's answer generates the mid, passes it to registration_frame and later
 * hands the same one to registration_verdict. The functions keep no state between calls.
 */
#include "live_link/im_protocol.h"

#include <cmath>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/settings.h"
#include "proto_utils/identifiers.h"

namespace sh::live {

const char* const kImUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 "
    "Safari/537.36 DingTalk(2.1.5) OS(Windows/10) Browser(Chrome/133.0.0.0) DingWeb/2.1.5 IMPaaS DingWeb/2.1.5";

std::string ws_url() { return setting("STALLHAND_WS_URL", "wss://wss-goofish.dingtalk.com/"); }

// Floors instead of rounding, so the stamp never runs ahead of the clock: 12.3459 s gives 12345.
std::int64_t now_ms() { return static_cast<std::int64_t>(std::floor(clock::wall() * 1000.0)); }

// The mid generated here is not returned, so a caller of this overload has nothing to give
// registration_verdict.
std::string registration_frame(std::string_view token, std::string_view device_id) {
    return registration_frame(token, device_id, proto::generate_mid());
}

std::string registration_frame(std::string_view token, std::string_view device_id, std::string_view mid) {
    Json headers = Json::object();
    // Names four of the headers set below; keep the list in step with them.
    headers["cache-header"] = "app-key token ua wv";
    headers["app-key"] = proto::ws_app_key();
    headers["token"] = std::string(token);
    headers["ua"] = kImUserAgent;
    headers["dt"] = "j";
    headers["wv"] = "im:3,au:3,sy:6";
    headers["sync"] = "0,0;0;0;";
    headers["did"] = std::string(device_id);
    headers["mid"] = std::string(mid);
    Json frame = Json::object();
    frame["lwp"] = "/reg";
    frame["headers"] = std::move(headers);
    return dump_json(frame, kHostDefault);
}

// One reading of the clock feeds both pts and timestamp, so the two agree: now = 1700000000123
// gives pts 1700000000123000.
std::string sync_frame(std::int64_t now) {
    Json item = Json::object();
    item["pipeline"] = "sync";
    item["tooLong2Tag"] = "PNM,1";
    item["channel"] = "sync";
    item["topic"] = "sync";
    item["highPts"] = 0;
    item["pts"] = now * 1000;
    item["seq"] = 0;
    item["timestamp"] = now;
    Json frame = Json::object();
    frame["lwp"] = "/r/SyncStatus/ackDiff";
    frame["headers"] = Json{{"mid", proto::generate_mid()}};
    // Json::array states outright that the body is a list, even with its single item.
    frame["body"] = Json::array({std::move(item)});
    return dump_json(frame, kHostDefault);
}

std::string heartbeat_frame() {
    Json frame = Json::object();
    frame["lwp"] = "/!";
    frame["headers"] = Json{{"mid", proto::generate_mid()}};
    return dump_json(frame, kHostDefault);
}

std::optional<std::string> ack_frame(const Json& frame) {
    if (!frame.is_object()) return std::nullopt;
    // Stays an empty object when the headers are missing or empty, so such a frame is still
    // acknowledged, with a fresh mid and an empty sid.
    Json received = Json::object();
    if (auto it = frame.find("headers"); it != frame.end() && lenient::is_present(*it)) received = *it;
    if (!received.is_object()) return std::nullopt;
    Json headers = Json::object();
    auto mid = received.find("mid");
    // An empty or null mid counts as missing and is replaced, while a sid is copied as it came,
    // even when null.
    headers["mid"] = mid != received.end() && lenient::is_present(*mid) ? *mid : Json(proto::generate_mid());
    auto sid = received.find("sid");
    headers["sid"] = sid != received.end() ? *sid : Json("");
    for (const char* key : {"app-key", "ua", "dt"})
        if (auto it = received.find(key); it != received.end()) headers[key] = *it;
    Json ack = Json::object();
    ack["code"] = 200;
    ack["headers"] = std::move(headers);
    return dump_json(ack, kHostDefault);
}

RegistrationVerdict registration_verdict(const Json& frame, std::string_view reg_mid) {
    if (!frame.is_object() || frame.contains("lwp")) return {};
    const auto code = frame.find("code");
    if (code == frame.end()) return {};
    const bool ok = (code->is_number() && *code == Json(200)) || (code->is_string() && *code == "200");
    // Decided before the headers are looked at, so {"code": 401} with no headers is already a
    // refusal. A null code is refused too, being present and not 200.
    if (!ok) return {RegistrationVerdict::Kind::refused, *code};
    const auto headers = frame.find("headers");
    if (headers == frame.end() || !headers->is_object()) return {};
    const auto mid = headers->find("mid");
    // An empty reg_mid matches nothing, so an answer with an empty mid cannot pass for the
    // registration's own.
    const bool own = !reg_mid.empty() && mid != headers->end() && mid->is_string() &&
                     mid->get_ref<const std::string&>() == reg_mid;
    return own ? RegistrationVerdict{RegistrationVerdict::Kind::accepted, *code} : RegistrationVerdict{};
}

}  // namespace sh::live
