// The HTTP session's two limits against a loopback peer that misbehaves on
// purpose: the bound on an answer body and the one deadline of a request.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "net/http_session.h"
#include "support/http_test_peer.h"

using namespace sh;
using namespace sh::net;
using httptest::Answer;
using httptest::Peer;
using Steady = std::chrono::steady_clock;

namespace {

SessionOptions plain_options(std::size_t max_body = kDefaultMaxBody) {
    SessionOptions o;
    o.max_body = max_body;
    return o;
}

// The text of the HttpError the request ends in, or nullopt when it
// succeeds (its answer then in `answer`).
std::optional<std::string> failure_of(HttpSession& session, const HttpRequest& request,
                                      HttpResponse* answer = nullptr) {
    try {
        HttpResponse r = session.send(request);
        if (answer) *answer = std::move(r);
        return std::nullopt;
    } catch (const HttpError& e) {
        return std::string(e.what());
    }
}

HttpRequest get(const std::string& url, double timeout = 20) {
    HttpRequest r;
    r.url = url;
    r.connect_timeout = timeout;
    r.read_timeout = timeout;
    return r;
}

// A body of `size` bytes: with Content-Length, or chunked (no length known
// until the end), in pieces of up to 64 KiB.
void send_body(Answer& a, std::size_t size, bool chunked) {
    if (!chunked) {
        if (!a.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) return;
    } else if (!a.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) {
        return;
    }
    const std::string piece(64 * 1024, 'x');
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, piece.size());
        const std::string_view part(piece.data(), n);
        const bool ok = chunked ? a.send(fmt::format("{:x}\r\n", n)) && a.send(part) && a.send("\r\n") : a.send(part);
        if (!ok) return;
        left -= n;
    }
    if (chunked) a.send("0\r\n\r\n");
}

long max_rss_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss * 1024L;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

TEST(HttpBodyBound, AtTheBoundAcceptedOnePastRefused) {
    struct Case {
        std::size_t size;
        bool chunked;
        bool accepted;
    };
    const Case cases[] = {
        {1000, false, true}, {1001, false, false}, {1000, true, true}, {1001, true, false}, {0, true, true},
    };
    for (const Case& c : cases) {
        Peer peer([&](Answer& a) { send_body(a, c.size, c.chunked); });
        HttpSession session(plain_options(1000));
        HttpResponse answer;
        const auto failure = failure_of(session, get(peer.url()), &answer);
        const std::string label = fmt::format("size {} chunked {}", c.size, c.chunked);
        if (c.accepted) {
            EXPECT_FALSE(failure) << label << ": " << failure.value_or("");
            EXPECT_EQ(answer.body, std::string(c.size, 'x')) << label;
        } else {
            ASSERT_TRUE(failure) << label;
            EXPECT_NE(failure->find("GET http://127.0.0.1:"), std::string::npos) << *failure;
            EXPECT_NE(failure->find("larger than the bound of 1000 bytes"), std::string::npos) << *failure;
        }
    }
}

// 200 MiB answers, with a declared length and without, meet the default
// 64 MiB bound; the process never holds much more than the bound.
TEST(HttpBodyBound, HugeAnswersRefusedWithoutGrowingTheProcess) {
    constexpr std::size_t kHuge = std::size_t{200} << 20;
    for (const bool chunked : {false, true}) {
        Peer peer([&](Answer& a) { send_body(a, kHuge, chunked); });
        HttpSession session(plain_options());
        const auto failure = failure_of(session, get(peer.url()));
        ASSERT_TRUE(failure) << "chunked " << chunked;
        EXPECT_NE(failure->find(fmt::format("larger than the bound of {} bytes", kDefaultMaxBody)), std::string::npos)
            << *failure;
    }
    if (!kSanitized) {
        EXPECT_LT(max_rss_bytes(), 100L << 20);
    }
}

TEST(HttpBodyBound, SettingNamesTheBound) {
    struct Case {
        const char* value;
        std::size_t bound;
    };
    const Case cases[] = {
        {"4096", 4096},          {"", kDefaultMaxBody},     {"0", kDefaultMaxBody},
        {"-5", kDefaultMaxBody}, {"12ab", kDefaultMaxBody}, {"99999999999999999999999", kDefaultMaxBody}};
    for (const Case& c : cases) {
        setenv("STALLHAND_HTTP_MAX_BODY", c.value, 1);
        EXPECT_EQ(SessionOptions::from_settings().max_body, c.bound) << c.value;
    }
    unsetenv("STALLHAND_HTTP_MAX_BODY");
}

// Peers that keep a request alive with a byte now and then: the request ends
// at its one deadline, however the bytes come. The peers would take 100 s.
TEST(HttpDeadline, TricklingAnswerEndsByTheDeadline) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Peer::Script script;
    };
    const Case cases[] = {
        {"body byte by byte",
         [](Answer& a) {
             if (!a.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
             for (int i = 0; i < 1000 && a.pause(100ms) && a.send("x"); ++i) {
             }
         }},
        {"headers byte by byte",
         [](Answer& a) {
             if (!a.send("HTTP/1.1 200 OK\r\nX-Slow: ")) return;
             for (int i = 0; i < 1000 && a.pause(100ms) && a.send("y"); ++i) {
             }
         }},
        {"two hops, each within the time-out",
         [](Answer& a) {
             if (!a.pause(700ms)) return;
             if (a.request_line().starts_with("GET /next")) a.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
             else a.send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
         }},
    };
    for (const Case& c : cases) {
        Peer peer(c.script);
        HttpSession session(plain_options());
        const auto started = Steady::now();
        const auto failure = failure_of(session, get(peer.url(), 1.0));
        const double took = std::chrono::duration<double>(Steady::now() - started).count();
        ASSERT_TRUE(failure) << c.name;
        EXPECT_NE(failure->find("before the deadline"), std::string::npos) << c.name << ": " << *failure;
        EXPECT_LT(took, 10.0) << c.name;  // far below what the peer would take, with room for a loaded machine
    }
}

TEST(HttpDeadline, SlowAnswerWithinTheDeadlineArrivesWhole) {
    using namespace std::chrono_literals;
    Peer peer([](Answer& a) {
        if (!a.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")) return;
        for (char c : std::string("hello"))
            if (!a.pause(50ms) || !a.send(std::string(1, c))) return;
    });
    HttpSession session(plain_options());
    const HttpResponse r = session.send(get(peer.url(), 30));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
}
