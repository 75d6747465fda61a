/*
 * Runs plans of the "api" type through materialize against a scripted loopback HTTP server, and
 * checks both the result handed back and the requests the server saw. Each case loads one reply
 * with server.script and only then calls materialize, which posts once and turns the reply into a
 * text segment or an error. The error texts are compared whole, so nothing from the address or the
 * reply body can slip into them. The last test needs no server: it calls the two charset helpers
 * directly.
 */
#include <gtest/gtest.h>

#include "shipper/delivery_service.h"
#include "shipper/materialize.h"
#include "support/loopback_http.h"

using namespace sh;
using ship::materialize;

namespace {

// For an api plan the content field is the address to post to. The default of two units differs
// from one so that the posted "units" value visibly comes from the plan.
Json api_plan(const std::string& url, std::int64_t units = 2) {
    Json p = Json::object();
    p["rule"] = "商品规则[321]";
    p["item_id"] = "321";
    p["units"] = units;
    p["deliver_type"] = "api";
    p["content"] = url;
    p["item_name"] = "Game";
    return p;
}

// Handed over where a case has to run into a failure, so that a reply held back for 3 s exceeds
// the limit after 1 s.
ship::DeliveryLimits quick() {
    ship::DeliveryLimits l;
    l.timeout = 1;  // the real limit is 15 s; the behaviour is the same
    return l;
}

}  // namespace

TEST(DeliveryService, OnePostOfTheFourFieldsAndNothingElse) {
    httptest::Server server;
    // The empty "content" is passed over and "card" is used, trimmed and with its placeholder
    // filled from item_name, which gives "CARD-1 Game". The "key" field after it plays no part.
    server.script(
        httptest::reply(200, R"({"content": "", "card": " CARD-1 {商品名} ", "key": "k"})", "application/json"));
    const Json r = materialize(api_plan(server.url("/deliver?token=secret")), "buyer-1", "order-2");
    EXPECT_EQ(r.dump(), Json::parse(R"({"ok": true, "segments": [{"type": "text", "content": "CARD-1 Game"}],
        "keys": [], "left": null, "preview": "CARD-1 Game"})")
                            .dump());
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/deliver?token=secret");
    // Compared as text, so the order of the fields and the spacing are fixed too, not just the
    // values.
    EXPECT_EQ(reqs[0].body, R"({"item_id": "321", "buyer_id": "buyer-1", "order_id": "order-2", "units": 2})");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].has_header("Cookie"));
    EXPECT_FALSE(reqs[0].has_header("User-Agent"));
}

TEST(DeliveryService, RepliesAsText) {
    httptest::Server server;
    const struct {
        httptest::Script script;
        const char* expect;  // segment text, or the error
    } cases[] = {
        {httptest::reply(200, "  plain code \n", "text/plain"), "plain code"},
        {httptest::reply(200, R"(["a", "b"])", "application/json"), R"(["a", "b"])"},
        {httptest::reply(200, R"({"other": 1})", "application/json"), R"({"other": 1})"},
        {httptest::reply(200, R"({"content": "  "})", "application/json"), R"({"content": "  "})"},
        {httptest::reply(200, R"({"url": 12345})", "application/json"), "12345"},
        {httptest::reply(200, "\xBF\xA8\xC3\xDC", "text/plain; charset=GBK"), "卡密"},
        {httptest::reply(200, "", "text/plain"), "接口未返回可用内容"},
        // A redirect (to the seller's login page, say) is no goods, whatever its body.
        {httptest::reply(302, "<html>请登录</html>", "text/html", 0, false, {{"Location", "/login"}}),
         "接口取货失败：HTTP 302"},
        {httptest::reply(304, "", "text/plain"), "接口取货失败：HTTP 304"},
        {httptest::reply(500, "token=secret in body", "text/plain"), "接口取货失败：HTTP 500"},
        {httptest::reply(404, R"({"content": "x"})", "application/json"), "接口取货失败：HTTP 404"},
    };
    // A JSON object gives up a named field when that field holds something: {"url": 12345} yields
    // "12345". With a blank or unknown field the whole body becomes the text, as it does for an
    // array. Any status other than the 200 used here is an error, even when its body would have
    // been usable.
    for (const auto& c : cases) {
        server.script(c.script);
        // The upper-case scheme must be accepted like the lower-case one.
        const Json r = materialize(api_plan("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/d?token=secret"),
                                   "", "", false);
        const std::string got = r["ok"].get<bool>() ? r["segments"][0]["content"].get<std::string>()
                                                    : r["error"].get<std::string>();
        EXPECT_EQ(got, c.expect) << c.script.body;
    }
    // A redirect is not followed: one request per case.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(DeliveryService, FailuresNameNeitherAddressNorBody) {
    httptest::Server server;
    server.script(httptest::reply(200, "late", "text/plain", 3.0));
    const Json slow = materialize(api_plan(server.url("/d?token=secret")), "b", "", false, quick());
    EXPECT_EQ(slow["error"], "接口取货失败：请求超时");

    server.script(httptest::reply(200, "", "text/plain", 0, true));
    const Json dropped = materialize(api_plan(server.url("/d?token=secret")), "b", "", false, quick());
    EXPECT_EQ(dropped["error"], "接口取货失败：读取回复失败");
    // Seen once: the request is never sent again on another connection.
    EXPECT_FALSE(server.wait_requests(3, 0.5));
    // One request from the slow case and one from the dropped case. A repeated post could make the
    // seller's interface hand out goods twice.
    EXPECT_EQ(server.requests().size(), 2u);

    // The limit is inclusive: 1,048,577 bytes are refused, while the 1,048,576 bytes of the next
    // case pass.
    server.script(httptest::reply(200, std::string((1 << 20) + 1, 'x'), "text/plain"));
    EXPECT_EQ(materialize(api_plan(server.url()), "b")["error"], "接口取货失败：回复过大");
    server.script(httptest::reply(200, std::string(1 << 20, 'y'), "text/plain"));
    EXPECT_TRUE(materialize(api_plan(server.url()), "b")["ok"].get<bool>());

    // The server is destroyed when the lambda returns, which leaves a port number that was just
    // valid but has no listener, so the connection is refused.
    const int closed_port = [] {
        httptest::Server gone;
        return gone.port();
    }();
    const Json refused = materialize(api_plan("http://127.0.0.1:" + std::to_string(closed_port) + "/?token=secret"),
                                     "b", "", false, quick());
    EXPECT_EQ(refused["error"], "接口取货失败：连接失败");
    // An address with a scheme but no host is reported as a failed connection, not thrown.
    EXPECT_EQ(materialize(api_plan("http://"), "b")["error"], "接口取货失败：连接失败");
}

// The charset name comes back in lower case, without quotes and cut at the next semicolon; it is
// empty when the header names none. Decoding never fails on these inputs: the stray byte FF
// becomes the replacement character EF BF BD, and an unknown charset name leaves plain ASCII as it
// was.
TEST(DeliveryService, CharsetOfContentType) {
    EXPECT_EQ(ship::charset_of("text/plain; charset=GB2312"), "gb2312");
    EXPECT_EQ(ship::charset_of("text/html;charset=\"UTF-8\"; q=1"), "utf-8");
    EXPECT_EQ(ship::charset_of("application/json"), "");
    EXPECT_EQ(ship::body_as_utf8("\xE5\x8D\xA1\xFF", ""), "卡\xEF\xBF\xBD");
    EXPECT_EQ(ship::body_as_utf8("caf\xE9", "iso-8859-1"), "café");
    EXPECT_EQ(ship::body_as_utf8("ok", "no-such-charset"), "ok");
}
