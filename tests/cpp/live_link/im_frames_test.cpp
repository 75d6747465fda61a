// The frames the client writes and the acknowledgement of received ones.
#include <gtest/gtest.h>

#include "base/json.h"
#include "live_link/im_protocol.h"
#include "proto_utils/identifiers.h"

using namespace sh;
using namespace sh::live;

namespace {
// Checks the exact text of the frames the client sends, and how it answers or judges the frames it
// receives. An outgoing frame gets a fresh mid that a test can't predict, so the tests check its
// shape with looks_like_mid, read it back from the frame and splice it into the expected text.
// Comparing text instead of parsed values also pins member order, spacing and escaping. The
// registration's mid matters later too, since registration_verdict uses it to tell which request a
// 200 answers.
bool looks_like_mid(const Json& v) {
    if (!v.is_string()) return false;
    const auto s = v.get<std::string>();
    // The length test comes first because size() - 2 would wrap around on a string shorter than
    // two bytes. It also keeps a short mid such as "7 0" from passing as a fresh one.
    return s.size() > 15 && s.substr(s.size() - 2) == " 0";
}
}  // namespace

TEST(ImFrames, RegistrationCarriesTheCredentialsInProtocolOrder) {
    const std::string text = registration_frame("tok-1", "ABCD-0001-中");
    const Json frame = parse_json(text);
    // This must be an ASSERT, since the next line reads the mid as a string.
    ASSERT_TRUE(looks_like_mid(frame["headers"]["mid"])) << text;
    const std::string mid = frame["headers"]["mid"].get<std::string>();
    EXPECT_EQ(text, "{\"lwp\": \"/reg\", \"headers\": {\"cache-header\": \"app-key token ua wv\", \"app-key\": \"" +
                        proto::ws_app_key() + "\", \"token\": \"tok-1\", \"ua\": \"" + kImUserAgent +
                        "\", \"dt\": \"j\", \"wv\": \"im:3,au:3,sy:6\", \"sync\": \"0,0;0;0;\", \"did\": "
                        "\"ABCD-0001-\\u4e2d\", \"mid\": \"" +
                        mid + "\"}}");
    // Two registrations must not share a mid, or an answer to one could be taken for the other.
    EXPECT_NE(parse_json(registration_frame("t", "d"))["headers"]["mid"], frame["headers"]["mid"]);
}

TEST(ImFrames, SyncAndHeartbeat) {
    // The argument is in milliseconds. It goes out unchanged as timestamp and multiplied by 1000
    // as pts, so 1700000000123 becomes 1700000000123000.
    const Json sync = parse_json(sync_frame(1700000000123));
    EXPECT_EQ(sync["lwp"], "/r/SyncStatus/ackDiff");
    ASSERT_EQ(sync["headers"].size(), 1u);
    EXPECT_TRUE(looks_like_mid(sync["headers"]["mid"]));
    const Json expected_body = parse_json(
        R"([{"pipeline": "sync", "tooLong2Tag": "PNM,1", "channel": "sync", "topic": "sync", "highPts": 0,
             "pts": 1700000000123000, "seq": 0, "timestamp": 1700000000123}])");
    EXPECT_EQ(sync["body"], expected_body);
    EXPECT_EQ(dump_json(sync["body"][0]), dump_json(expected_body[0]));  // member order too

    const std::string hb = heartbeat_frame();
    const Json heartbeat = parse_json(hb);
    // Matching the full text also proves that a heartbeat has no body and no header besides the
    // mid.
    EXPECT_EQ(hb,
              "{\"lwp\": \"/!\", \"headers\": {\"mid\": \"" + heartbeat["headers"]["mid"].get<std::string>() + "\"}}");
}

TEST(ImFrames, AcknowledgementEchoesTheReceivedHeaders) {
    const struct {
        const char* frame;
        const char* ack;  // "*" stands for a fresh mid; nullptr: no acknowledgement
    } cases[] = {
        {R"({"headers": {"mid": "7 0", "sid": "s1", "app-key": "k", "dt": "j", "x": 1}, "body": {}})",
         R"({"code": 200, "headers": {"mid": "7 0", "sid": "s1", "app-key": "k", "dt": "j"}})"},
        {R"({"headers": {"dt": "j", "ua": "u", "app-key": "k", "sid": 5, "mid": "1 0"}})",
         R"({"code": 200, "headers": {"mid": "1 0", "sid": 5, "app-key": "k", "ua": "u", "dt": "j"}})"},
        {R"({"lwp": "/s/para"})", R"({"code": 200, "headers": {"mid": "*", "sid": ""}})"},
        {R"({"headers": {}})", R"({"code": 200, "headers": {"mid": "*", "sid": ""}})"},
        {R"({"headers": null})", R"({"code": 200, "headers": {"mid": "*", "sid": ""}})"},
        {R"({"headers": {"mid": 0, "sid": null}})", R"({"code": 200, "headers": {"mid": "*", "sid": null}})"},
        {R"({"headers": {"mid": false}})", R"({"code": 200, "headers": {"mid": "*", "sid": ""}})"},
        {R"({"headers": {"mid": "中"}})", R"({"code": 200, "headers": {"mid": "\u4e2d", "sid": ""}})"},
        {R"({"headers": ["x"]})", nullptr},
        {R"({"headers": "text"})", nullptr},
        {R"([1, 2])", nullptr},
        {R"("text")", nullptr},
    };
    // The echoed headers come in a fixed order, mid, sid, app-key, ua, dt, however they arrived,
    // and others such as x are dropped. A missing sid becomes "", but a null one stays null. A mid
    // of 0 or false counts as absent and is replaced by a fresh one.
    for (const auto& c : cases) {
        const auto ack = ack_frame(parse_json(c.frame));
        if (!c.ack) {
            // Headers that are neither missing, null nor an object, or a frame that is no object,
            // get no answer at all.
            EXPECT_FALSE(ack) << c.frame;
            continue;
        }
        ASSERT_TRUE(ack) << c.frame;
        std::string expected = c.ack;
        if (const size_t star = expected.find("\"*\""); star != std::string::npos) {
            const Json mid = parse_json(*ack)["headers"]["mid"];
            EXPECT_TRUE(looks_like_mid(mid)) << *ack;
            // The three characters replaced are the star with its quotes, because dump_json
            // supplies the quotes of the real mid.
            expected.replace(star, 3, dump_json(mid));
        }
        EXPECT_EQ(*ack, expected) << c.frame;
    }
}

TEST(ImFrames, WhatAFrameSaysOfAnUnansweredRegistration) {
    using K = RegistrationVerdict::Kind;
    const struct {
        const char* frame;
        K kind;
        const char* code;
    } cases[] = {
        {R"({"headers": {"mid": "reg 0", "sid": "s"}, "code": 200, "body": {}})", K::accepted, "200"},
        {R"({"headers": {"mid": "reg 0"}, "code": "200"})", K::accepted, "\"200\""},
        {R"({"headers": {"mid": "reg 0"}, "code": 200.0})", K::accepted, "200.0"},
        // a refusal need not carry the registration's mid, nor write its code as a number
        {R"({"headers": {"mid": "reg 0"}, "code": 401})", K::refused, "401"},
        {R"({"headers": {"sid": ""}, "code": "401"})", K::refused, "\"401\""},
        {R"({"headers": {"mid": "other 0"}, "code": 403})", K::refused, "403"},
        {R"({"code": 500})", K::refused, "500"},
        {R"({"headers": {"mid": "reg 0"}, "code": null})", K::refused, "null"},
        {R"({"headers": {"mid": "reg 0"}, "code": true})", K::refused, "true"},
        // settles nothing: a 200 to another request, a frame without a code, a push, no object
        {R"({"headers": {"mid": "sync 0"}, "code": 200})", K::nothing, "null"},
        {R"({"code": 200})", K::nothing, "null"},
        {R"({"headers": {"mid": "reg 0"}})", K::nothing, "null"},
        {R"({"lwp": "/s/para", "headers": {"mid": "reg 0"}, "code": 401})", K::nothing, "null"},
        {R"([401])", K::nothing, "null"},
    };
    for (const auto& c : cases) {
        // "reg 0" plays the mid of the registration still waiting. Acceptance needs both that mid
        // and a code of 200, as number or text; any other code refuses, whatever the mid, unless
        // the frame has an lwp. A code that is present but null refuses, while a missing code
        // settles nothing.
        const RegistrationVerdict v = registration_verdict(parse_json(c.frame), "reg 0");
        EXPECT_EQ(v.kind, c.kind) << c.frame;
        // Only refusals have their code compared, so the code column of the other rows is not
        // checked.
        if (v.kind == K::refused) {
            // The code keeps its JSON type: the text "401" must not turn into the number 401.
            EXPECT_EQ(v.code, parse_json(c.code)) << c.frame;
        }
    }
}
