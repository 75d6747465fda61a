// One HTTP session shared by many threads, as an account's client is: every
// answer arrives whole to the thread that asked, and the cookies the answers
// set all reach the one jar. Under ThreadSanitizer this also checks the pool
// of handles, the shared DNS/TLS cache and the jar for races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/http_session.h"
#include "support/http_test_peer.h"

using namespace sh;
using namespace sh::net;

TEST(HttpSessionThreads, ConcurrentRequestsGetTheirOwnAnswers) {
    httptest::Peer peer([](httptest::Answer& a) {
        // the path names the asker; the answer echoes it and sets a cookie of that name
        const std::string line = a.request_line();
        const std::string path = line.substr(4, line.find(' ', 4) - 4);
        const std::string name = path.substr(1);
        a.send(fmt::format(
            "HTTP/1.1 200 OK\r\nSet-Cookie: {}=1; Path=/\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", name,
            path.size(), path));
    });
    SessionOptions options;
    HttpSession session(options);
    constexpr int kThreads = 6, kEach = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HttpRequest r;
                r.url = peer.url(fmt::format("/c{}_{}", t, i));
                r.read_timeout = 30;
                try {
                    if (session.send(r).body != fmt::format("/c{}_{}", t, i)) ++wrong;
                } catch (const HttpError&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(session.cookies().value(fmt::format("c{}_{}", t, i)), "1") << t << " " << i;
}
