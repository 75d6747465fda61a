// A gateway answer far larger than any real one: the signed gateway request
// fails as one failed attempt with the bound's text, and the answer never
// grows the process past the bound.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include <fmt/format.h>

#include "market_apis/market_apis.h"
#include "support/http_test_peer.h"

using namespace sh;

TEST(GatewayAnswerBound, AnEndlessAnswerIsAFailedAttempt) {
    httptest::Peer peer([](httptest::Answer& a) {
        if (!a.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        const std::string piece(64 * 1024, ' ');
        const std::string chunk = fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
        // 1 GiB of white space that never closes the JSON it would belong to
        if (!a.send(fmt::format("{:x}\r\n{{\r\n", 1))) return;
        for (int i = 0; i < 16384 && a.send(chunk); ++i) {
        }
    });
    market::MarketApis apis("unb=1001; _m_h5_tk=abc_1");
    const Json frame = apis.mtop_params("mtop.test.api", "{}");
    try {
        apis.post_gateway(peer.url("/h5/mtop.test.api/1.0/"), frame, "{}");
        FAIL() << "an answer past the bound was accepted";
    } catch (const net::HttpError& e) {
        EXPECT_TRUE(e.maybe_delivered);
        EXPECT_NE(std::string(e.what()).find(fmt::format("larger than the bound of {} bytes", net::kDefaultMaxBody)),
                  std::string::npos)
            << e.what();
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    EXPECT_LT(u.ru_maxrss * 1024L, 100L << 20);
#endif
}
