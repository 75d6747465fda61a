// The WebSocket client against a real loopback server (plain and TLS).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>

#include "net/loopback_tls.h"
#include "net/websocket.h"
#include "net/websocket_url.h"
#include "net/ws_test_server.h"

using namespace sh::net;
using namespace std::chrono_literals;

namespace {

// Everything a connection reported, in order, as short lines.
struct Recorder {
    // Guards all the fields below except cv, since callbacks write them while the test thread
    // reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::optional<int> code;
    std::optional<std::string> reason;
    int opens = 0, closes = 0, errors = 0;

    // Appends one line under the lock, then wakes the waiters with the lock already released, so a
    // woken thread can take it at once.
    void add(std::string line) {
        {
            std::lock_guard lk(m);
            events.push_back(std::move(line));
        }
        cv.notify_all();
    }
    // Blocks until pred holds or the limit passes, and returns whether it held. pred runs with m
    // locked, so it may read the fields directly but must not call add() or snapshot(), which
    // would lock m a second time.
    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return pred(); });
    }
    // Returns a copy, so the caller can compare the lines without holding the lock.
    std::vector<std::string> snapshot() {
        std::lock_guard lk(m);
        return events;
    }
};

// An absent code becomes "None", which keeps it apart from a real number in the recorded close
// line.
std::string code_text(std::optional<int> c) { return c ? std::to_string(*c) : "None"; }

// A connection run on its own thread, recording its callbacks; extra
// behaviour per test goes into the hooks.
struct Client {
    std::shared_ptr<WebSocket> ws;
    Recorder rec;
    std::thread thread;
    // Set both hooks before start(): the callbacks read them without a lock. They are called with
    // rec.m free, so a hook may block or send without stopping others from reading the record.
    std::function<void(Client&)> opened;
    std::function<void(Client&, const std::string&)> message;

    // The handlers capture this, so a Client must stay at one address for as long as its
    // connection can call back.
    explicit Client(WebSocketOptions options) {
        WebSocketHandlers h;
        h.on_open = [this] {
            {
                std::lock_guard lk(rec.m);
                ++rec.opens;
            }
            // The count and the line are two separate steps here, so a waiter on opens may wake
            // before the line "open" is in events.
            rec.add("open");
            if (opened) opened(*this);
        };
        h.on_message = [this](const std::string& text) {
            {
                std::lock_guard lk(rec.m);
                rec.messages.push_back(text);
            }
            // Long texts are logged by size alone, such as "message:<500>" for 500 bytes, which
            // keeps failure output readable. The full text is in rec.messages.
            rec.add(text.size() > 64 ? "message:<" + std::to_string(text.size()) + ">" : "message:" + text);
            if (message) message(*this, text);
        };
        h.on_error = [this](const std::string& e) {
            {
                std::lock_guard lk(rec.m);
                ++rec.errors;
            }
            rec.add("error:" + e);
        };
        h.on_close = [this](std::optional<int> c, std::optional<std::string> r) {
            {
                std::lock_guard lk(rec.m);  // one step: waiters see the count and the line together
                ++rec.closes;
                rec.code = c;
                rec.reason = r;
                rec.events.push_back("close:" + code_text(c) + ":" + r.value_or("None"));
            }
            rec.cv.notify_all();
        };
        ws = WebSocket::create(std::move(options), std::move(h));
    }
    // Separate from the constructor so that a test can set its hooks, or call close(), before
    // run() begins.
    void start() {
        thread = std::thread([this] { ws->run(); });
    }
    // Waits for the close callback, not for run() to return. A test that needs run() to be over
    // joins the thread as well.
    bool wait_closed(std::chrono::milliseconds limit = 10s) {
        return rec.wait([&] { return rec.closes > 0; }, limit);
    }
    // Closing first makes run() end, so the join cannot wait on a connection that is still open.
    // The join has to happen here: the callbacks use rec and the hooks, and destroying a joinable
    // std::thread terminates the program. A test may have joined already, hence the check.
    ~Client() {
        ws->close();
        if (thread.joinable()) thread.join();
    }
};

WebSocketOptions options_for(const std::string& url) {
    WebSocketOptions o;
    o.url = url;
    return o;
}

std::string loopback_url(const wstest::Server& s, const std::string& target = "/") {
    return "ws://127.0.0.1:" + std::to_string(s.port()) + target;
}

// Sets an environment variable for the length of a test.
struct ScopedEnv {
    std::string name;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { setenv(name.c_str(), value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

// Searching backwards from position 0 can match at the very start and nowhere else, so the rest of
// the string is not scanned.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(WebSocketUrl, ParsesAddresses) {
    // Without a port, wss gets 443, and the default port is left out of the Host header.
    auto u = parse_websocket_url("wss://wss-goofish.dingtalk.com/");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->secure);
    EXPECT_EQ(u->port, 443);
    EXPECT_EQ(u->target, "/");
    EXPECT_EQ(u->host_header, "wss-goofish.dingtalk.com");

    // The scheme is matched in any letter case and the fragment is dropped. The brackets of an
    // IPv6 address are removed from host, which is used to connect, but stay in the Host header
    // together with the non-default port.
    u = parse_websocket_url("WS://[::1]:9222/devtools/page/AB?x=1#frag");
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->secure);
    EXPECT_EQ(u->host, "::1");
    EXPECT_EQ(u->port, 9222);
    EXPECT_EQ(u->target, "/devtools/page/AB?x=1");
    EXPECT_EQ(u->host_header, "[::1]:9222");

    // A query without a path gets a slash in front. Port 80 is written out but is the default for
    // ws, so the Host header omits it.
    u = parse_websocket_url("ws://h:80?q");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->target, "/?q");
    EXPECT_EQ(u->host_header, "h");

    // Wrong or absent scheme, empty host, user info, a port that is zero, too large or empty, an
    // unclosed bracket and a space in the target: each must be refused with a reason in error.
    for (const char* bad : {"http://h/", "ws://", "ws://:80/", "ws://u:p@h/", "ws://h:0/", "ws://h:99999/", "ws://h:/",
                            "ws://[::1/", "ws://h/a b", "h/"}) {
        std::string error;
        EXPECT_FALSE(parse_websocket_url(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(WebSocketUrl, PlainTextOnlyToLoopback) {
    // The whole 127.x.x.x range counts, as do the IPv4-mapped form and the name localhost in any
    // case with a trailing dot. A longer name that merely begins with localhost does not.
    EXPECT_TRUE(is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(is_loopback_host("127.200.3.4"));
    EXPECT_TRUE(is_loopback_host("::1"));
    EXPECT_TRUE(is_loopback_host("::ffff:127.0.0.1"));
    EXPECT_TRUE(is_loopback_host("LocalHost."));
    EXPECT_FALSE(is_loopback_host("128.0.0.1"));
    EXPECT_FALSE(is_loopback_host("localhost.example.com"));
    EXPECT_FALSE(is_loopback_host("::2"));

    // Entries have the form host:port:address and may be separated by spaces, semicolons or
    // commas. A leading plus is accepted, an asterisk stands for any port, and brackets around an
    // IPv6 address are removed.
    const char* resolve =
        "+im.test.local:8080:127.0.0.1 ; other.test:*:[::1]  far.test:80:10.0.0.1,near.test:80:127.0.0.1";
    // Names compare without regard to case, but the port has to match: 8080 finds the entry and
    // 8081 on the same name finds nothing.
    EXPECT_EQ(resolve_override_in(resolve, "IM.test.local", 8080), "127.0.0.1");
    EXPECT_EQ(resolve_override_in(resolve, "im.test.local", 8081), std::nullopt);
    EXPECT_EQ(resolve_override_in(resolve, "other.test", 1), "::1");
    EXPECT_EQ(resolve_override_in(resolve, "far.test", 80), "10.0.0.1");
    EXPECT_EQ(resolve_override_in(resolve, "near.test", 80), "127.0.0.1");

    ScopedEnv env("STALLHAND_RESOLVE", resolve);
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"ws://127.0.0.1:1/", true},        {"ws://localhost/", true},           {"ws://[::1]:5/", true},
        {"ws://im.test.local:8080/", true}, {"ws://im.test.local:9090/", false}, {"ws://other.test:7/", true},
        {"ws://far.test/", false},          {"ws://near.test/", true},           {"ws://example.com/", false},
        {"wss://example.com/", true},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(connection_allowed(*parse_websocket_url(c.url), &why), c.allowed) << c.url;
        // A refusal must give its reason, and a permitted address must leave the reason empty.
        EXPECT_EQ(why.empty(), c.allowed) << c.url;
    }
}

TEST(WebSocketClient, ExchangesTextAndSendsHandshakeHeaders) {
    // The server's handler runs on another thread and fills these variables, so both sides take
    // the mutex.
    std::mutex seen_mutex;
    std::string seen_target, seen_host, seen_origin, seen_agent, seen_cookie;
    std::optional<int> server_saw_close;
    // Held by pointer so that the test can end the server before it reads what the handler stored
    // last.
    auto server = std::make_unique<wstest::Server>([&](wstest::Conn& c) {
        {
            std::lock_guard lk(seen_mutex);
            seen_target = std::string(c.request.target());
            seen_host = std::string(c.request["Host"]);
            seen_origin = std::string(c.request["Origin"]);
            seen_agent = std::string(c.request["User-Agent"]);
            seen_cookie = std::string(c.request["Cookie"]);
        }
        try {
            // The loop has no exit of its own: read() throws once the client closes, and the code
            // after the catch then picks up the close code.
            for (;;) c.send("echo:" + c.read());
        } catch (const std::exception&) {
        }
        std::lock_guard lk(seen_mutex);
        server_saw_close = c.peer_close_code();
    });

    const auto port = server->port();
    auto options = options_for(loopback_url(*server, "/sub?x=1"));
    options.headers = {{"Origin", "https://www.goofish.com"}, {"User-Agent", "test-agent/1.0"}, {"Cookie", "a=1; b=2"}};
    Client client(options);
    client.opened = [](Client& c) { c.ws->send("hello"); };
    // The two replies drive the exchange. The echo of "hello" triggers a second message, and the
    // echo of that one triggers the close.
    client.message = [](Client& c, const std::string& text) {
        if (text == "echo:hello") c.ws->send("中文 text");
        else c.ws->close(1000, "done");
    };
    client.start();
    ASSERT_TRUE(client.wait_closed());
    // Joined so that run() has returned before the checks on a finished connection below.
    client.thread.join();
    server.reset();  // its connection thread has finished

    EXPECT_EQ(client.rec.snapshot(),
              (std::vector<std::string>{"open", "message:echo:hello", "message:echo:中文 text",
                                        "close:1000:"}));  // Beast echoes the code, not the reason
    // Locked only after server.reset(), because the handler needs this mutex to store the close
    // code as its last step.
    std::lock_guard lk(seen_mutex);
    EXPECT_EQ(seen_target, "/sub?x=1");
    EXPECT_EQ(seen_host, "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(seen_origin, "https://www.goofish.com");
    EXPECT_EQ(seen_agent, "test-agent/1.0");
    EXPECT_EQ(seen_cookie, "a=1; b=2");
    EXPECT_EQ(server_saw_close, 1000);
    EXPECT_FALSE(client.ws->is_open());
    // Once the connection has ended, sending throws, and a second run() is a logic error because a
    // WebSocket object serves one connection.
    EXPECT_THROW(client.ws->send("late"), WebSocketError);
    EXPECT_THROW(client.ws->run(), std::logic_error);
}

TEST(WebSocketClient, ReassemblesFragmentedAndLargeMessages) {
    std::string big(5 << 20, 'x');
    // Marks every 997th byte with a letter that depends on its position, so that lost or swapped
    // fragments change the content. At i = 997, for instance, 997 % 26 is 9 and the byte becomes
    // 'j'.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    wstest::Server server([&](wstest::Conn& c) {
        c.send_fragmented(big, 4096);
        c.send_fragmented("a中b", 1);  // fragments split a UTF-8 character
        c.send("small");
        // Keeps the connection up until the client closes it, which makes read() throw.
        try {
            c.read();
        } catch (const std::exception&) {
        }
    });
    Client client(options_for(loopback_url(server)));
    client.message = [](Client& c, const std::string& text) {
        if (text == "small") c.ws->close();
    };
    client.start();
    ASSERT_TRUE(client.wait_closed());
    // The client's thread may still be running, so the record is read under its lock. lk is
    // declared after client and is therefore released before the destructor joins that thread.
    std::lock_guard lk(client.rec.m);
    ASSERT_EQ(client.rec.messages.size(), 3u);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 5 MiB.
    EXPECT_TRUE(client.rec.messages[0] == big);
    EXPECT_EQ(client.rec.messages[1], "a中b");
    EXPECT_EQ(client.rec.errors, 0);
}

// With a small queue limit the reading pauses behind a slow callback and
// resumes as it catches up: nothing is lost or reordered.
TEST(WebSocketClient, PausedReadingResumesBehindASlowCallback) {
    wstest::Server server([](wstest::Conn& c) {
        for (int i = 0; i < 60; ++i) c.send(std::to_string(i) + ":" + std::string(500, 'q'));
        c.send("end");
        try {
            c.read();
        } catch (const std::exception&) {
        }
    });
    auto options = options_for(loopback_url(server));
    // Each numbered message is 502 or 503 bytes, so two fit under this limit and a third does not.
    // The 60 of them come to about 30 KB, far more than may be queued at once.
    options.max_queued_bytes = 1200;
    Client client(options);
    client.message = [](Client& c, const std::string& text) {
        std::this_thread::sleep_for(1ms);
        if (text == "end") c.ws->close();
    };
    client.start();
    ASSERT_TRUE(client.wait_closed());
    std::lock_guard lk(client.rec.m);
    // Sixty numbered messages and "end". The failure text shows the last two events, the close and
    // whatever came before it.
    ASSERT_EQ(client.rec.messages.size(), 61u)
        << client.rec.events.back() << " / " << client.rec.events[client.rec.events.size() - 2];
    for (int i = 0; i < 60; ++i) EXPECT_EQ(client.rec.messages[i], std::to_string(i) + ":" + std::string(500, 'q'));
}

TEST(WebSocketClient, ConcurrentSendsArriveWholeAndInOrderPerSender) {
    constexpr int kThreads = 8, kPerThread = 100;
    std::vector<std::string> received;
    wstest::Server server([&](wstest::Conn& c) {
        for (int i = 0; i < kThreads * kPerThread; ++i) received.push_back(c.read());
        c.close(1000, "enough");
    });
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    Client client(options_for(loopback_url(server)));
    // The senders start from the open callback, since a send needs an open connection. All eight
    // then share one WebSocket without any locking of their own.
    client.opened = [&](Client& c) {
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Sizes run from 1 to 40000 and can be recomputed from t and i: for t = 1 and
                    // i = 1, 112648 % 40000 + 1 gives 32649. The checking loop below must use the
                    // same formula.
                    const size_t size = 1 + (t * 7919 + i * 104729) % 40000;
                    try {
                        c.ws->send(std::to_string(t) + ":" + std::to_string(i) + ":" +
                                   std::string(size, char('a' + t)));
                    } catch (const std::exception&) {
                        ++failures;
                    }
                }
            });
    };
    client.start();
    ASSERT_TRUE(client.wait_closed(30s));
    for (auto& t : senders) t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(received.size(), size_t(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& m : received) {
        // A message reads "t:i:payload". For "3:42:ddd" the colons are at 1 and 4, which gives
        // sender 3, number 42 and the payload from position 5.
        const size_t a = m.find(':'), b = m.find(':', a + 1);
        const int t = std::stoi(m.substr(0, a)), i = std::stoi(m.substr(a + 1, b - a - 1));
        const size_t size = 1 + (t * 7919 + i * 104729) % 40000;
        // Each sender fills its payload with its own letter, so a frame mixed with another
        // sender's data or cut short fails here.
        ASSERT_EQ(m.substr(b + 1), std::string(size, char('a' + t)));
        // next[t] is the number expected next from sender t. Order is checked within one sender,
        // as the threads may interleave freely.
        EXPECT_EQ(i, next[t]++);
    }
    EXPECT_EQ(client.rec.code, 1000);
}

// The reading goes on while a callback blocks: the server's ping is answered
// and its arrival stamped although the one callback thread is busy.
TEST(WebSocketClient, KeepsReadingWhileACallbackBlocks) {
    // Points into the server's connection object. It stays valid while the callback polls it,
    // because the handler is then waiting in read() for the callback's reply.
    std::atomic<int>* pongs = nullptr;
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    std::string reply;
    wstest::Server server([&](wstest::Conn& c) {
        {
            std::lock_guard lk(ready_mutex);
            pongs = &c.pongs;
        }
        ready_cv.notify_all();
        c.send("slow");
        // Gives the callback time to take its first time stamp before the ping arrives. If the
        // ping came first, the two stamps could be equal.
        std::this_thread::sleep_for(50ms);
        c.ping();
        reply = c.read();
        c.close(1000);
    });
    double before = 0, after = 0;
    Client client(options_for(loopback_url(server)));
    client.message = [&](Client& c, const std::string& text) {
        if (text != "slow") return;
        before = c.ws->last_received();
        std::unique_lock lk(ready_mutex);
        ready_cv.wait(lk, [&] { return pongs != nullptr; });
        // Bounds the polling, so that a client that stops reading produces the reply "no-pong" and
        // not a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pongs->load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        after = c.ws->last_received();
        c.ws->send(pongs->load() > 0 ? "pong-seen" : "no-pong");
    };
    client.start();
    ASSERT_TRUE(client.wait_closed());
    EXPECT_EQ(reply, "pong-seen");
    EXPECT_GT(before, 0.0);
    EXPECT_GT(after, before);  // the ping was stamped while the callback held the thread
}

TEST(WebSocketClient, CloseFromManyThreadsTakesEffectOnce) {
    std::optional<int> server_saw;
    // Counts data messages that reach the server. None is sent in this test, so competing closes
    // must not produce one.
    std::atomic<int> frames_after{0};
    auto server = std::make_unique<wstest::Server>([&](wstest::Conn& c) {
        try {
            for (;;) {
                c.read();
                ++frames_after;
            }
        } catch (const std::exception&) {
        }
        server_saw = c.peer_close_code();
    });
    Client client(options_for(loopback_url(*server)));
    std::vector<std::thread> closers;
    client.opened = [&](Client& c) {
        // Each thread closes with a code of its own, 4000 to 4005. Which one wins is left to
        // chance, so the checks accept the whole range.
        for (int i = 0; i < 6; ++i) closers.emplace_back([&c, i] { c.ws->close(4000 + i, "x"); });
    };
    client.start();
    ASSERT_TRUE(client.wait_closed());
    // The closers hold a reference to the client and must finish before it goes away.
    for (auto& t : closers) t.join();
    client.thread.join();
    // Ends the server before server_saw is read, since its handler writes that variable without a
    // lock.
    server.reset();
    client.ws->close(4999);  // after the end: no effect, no harm
    EXPECT_EQ(client.rec.closes, 1);
    EXPECT_EQ(client.rec.errors, 0);
    ASSERT_TRUE(server_saw);
    EXPECT_GE(*server_saw, 4000);
    EXPECT_LE(*server_saw, 4005);
    EXPECT_EQ(client.rec.code, server_saw);  // the server echoes the code it got
    EXPECT_EQ(frames_after.load(), 0);
}

TEST(WebSocketClient, ReportsHowTheConnectionEnded) {
    // Each row gives the server's way of ending, the last line expected and whether an error comes
    // before it. A close frame without a status is an orderly end with no code; a dropped
    // connection also has no code but does report an error.
    const struct {
        const char* name;
        std::function<void(wstest::Conn&)> script;
        std::string last_event;
        bool error;
    } cases[] = {
        {"close with code", [](wstest::Conn& c) { c.close(4001, "bye"); }, "close:4001:bye", false},
        {"close without status", [](wstest::Conn& c) { c.close(std::nullopt); }, "close:None:None", false},
        {"dropped", [](wstest::Conn& c) { c.drop(); }, "close:None:None", true},
    };
    for (const auto& tc : cases) {
        wstest::Server server([&](wstest::Conn& c) {
            c.send("hi");
            std::this_thread::sleep_for(20ms);
            tc.script(c);
        });
        Client client(options_for(loopback_url(server)));
        client.start();
        ASSERT_TRUE(client.wait_closed()) << tc.name;
        client.thread.join();
        const auto events = client.rec.snapshot();
        // Open, message and close make three lines; the dropped connection adds its error line.
        ASSERT_GE(events.size(), 3u) << tc.name;
        EXPECT_EQ(events[0], "open") << tc.name;
        EXPECT_EQ(events[1], "message:hi") << tc.name;
        EXPECT_EQ(events.back(), tc.last_event) << tc.name;
        EXPECT_EQ(client.rec.errors, tc.error ? 1 : 0) << tc.name;
        if (tc.error) {
            // The close is always the last event, so the error has to be the line just before it.
            EXPECT_TRUE(starts_with(events[events.size() - 2], "error:connection lost")) << tc.name;
        }
    }
}

TEST(WebSocketClient, FailuresBeforeOpeningEndWithErrorThenClose) {
    // A port that nobody listens on.
    std::uint16_t closed_port;
    {
        wstest::asio::io_context ioc;
        // Port 0 lets the system choose a free port. The acceptor goes out of scope at the end of
        // this block, which leaves the port with no listener.
        wstest::tcp::acceptor a(ioc, wstest::tcp::endpoint(wstest::asio::ip::make_address("127.0.0.1"), 0));
        closed_port = a.local_endpoint().port();
    }
    // A listener that accepts TCP and never answers the upgrade.
    wstest::asio::io_context ioc;
    // The system completes TCP connections for a listening socket even if accept is never called.
    // The client therefore connects and then waits for an upgrade answer that does not come.
    wstest::tcp::acceptor mute(ioc, wstest::tcp::endpoint(wstest::asio::ip::make_address("127.0.0.1"), 0));

    const struct {
        std::string url;
        // Only the silent listener gets a short time-out. The other rows have 30 seconds, longer
        // than the 10 seconds wait_closed allows, so they must fail for their own reason and not
        // by timing out.
        double open_timeout;
        std::string error_prefix;
    } cases[] = {
        {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", 30, "error:cannot connect to 127.0.0.1:"},
        {"ws://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/", 0.3, "error:WebSocket handshake"},
        {"ws://example.com/", 30, "error:plain ws:// is only allowed to a loopback host"},
        {"ftp://x/", 30, "error:WebSocket address must use ws:// or wss://"},
    };
    for (const auto& tc : cases) {
        auto options = options_for(tc.url);
        options.open_timeout = tc.open_timeout;
        Client client(options);
        client.start();
        ASSERT_TRUE(client.wait_closed()) << tc.url;
        const auto events = client.rec.snapshot();
        // Exactly one error and one close, with no open line, even for addresses refused before
        // any connection is tried.
        ASSERT_EQ(events.size(), 2u) << tc.url;
        EXPECT_TRUE(starts_with(events[0], tc.error_prefix)) << events[0];
        EXPECT_EQ(events[1], "close:None:None");
        EXPECT_EQ(client.rec.opens, 0);
        // Picks out the silent listener's row, the one that sets a time-out below a second.
        if (tc.open_timeout < 1) {
            EXPECT_NE(events[0].find("timed out"), std::string::npos) << events[0];
        }
    }
}

TEST(WebSocketClient, CloseAbandonsAConnectionAttempt) {
    wstest::asio::io_context ioc;
    wstest::tcp::acceptor mute(ioc, wstest::tcp::endpoint(wstest::asio::ip::make_address("127.0.0.1"), 0));
    const std::string url = "ws://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/";

    {  // closed before run: run ends at once
        Client client(options_for(url));
        // A close that comes before run() is remembered: run() still reports the close, but makes
        // no open or error event.
        client.ws->close();
        client.start();
        ASSERT_TRUE(client.wait_closed(5s));
        EXPECT_EQ(client.rec.snapshot(), std::vector<std::string>{"close:None:None"});
    }
    {  // closed while the upgrade is pending (the listener never answers)
        Client client(options_for(url));
        client.start();
        // Leaves time for the TCP connection to be made, so that the close meets a pending
        // upgrade.
        std::this_thread::sleep_for(100ms);
        client.ws->close();
        ASSERT_TRUE(client.wait_closed(5s));
        // Giving up on request is not a failure, so no error line appears.
        EXPECT_EQ(client.rec.snapshot(), std::vector<std::string>{"close:None:None"});
    }
}

TEST(WebSocketClient, ResolveSettingPointsANameAtLoopback) {
    wstest::Server server([](wstest::Conn& c) {
        // Sends back the Host header it received, which shows that the client still names the host
        // from the address although it connects to 127.0.0.1.
        c.send(std::string(c.request["Host"]));
        c.close(1000);
    });
    const std::string port = std::to_string(server.port());
    ScopedEnv env("STALLHAND_RESOLVE", "im.test.local:" + port + ":127.0.0.1");
    Client client(options_for("ws://im.test.local:" + port + "/"));
    client.start();
    ASSERT_TRUE(client.wait_closed());
    EXPECT_EQ(client.rec.snapshot(),
              (std::vector<std::string>{"open", "message:im.test.local:" + port, "close:1000:"}));
}

TEST(WebSocketClient, VerifiesTheServerCertificate) {
    wstest::LoopbackTls tls("ws_tls_");
    const std::string& ca_file = tls.ca_file;
    wstest::Server server(
        [](wstest::Conn& c) {
            c.send("secure hello");
            c.close(1000);
        },
        &tls.server);
    const std::string port = std::to_string(server.port());
    ScopedEnv resolve("STALLHAND_RESOLVE",
                      "im.test.local:" + port + ":127.0.0.1 other.test.local:" + port + ":127.0.0.1");

    const struct {
        const char* name;
        std::string url;
        std::string ca;
        std::string first_event;
    } cases[] = {
        {"trusted", "wss://im.test.local:" + port + "/", ca_file, "open"},
        {"trusted by address", "wss://127.0.0.1:" + port + "/", ca_file, "open"},
        {"unknown issuer", "wss://im.test.local:" + port + "/", "", "error:TLS handshake with im.test.local failed"},
        {"wrong name", "wss://other.test.local:" + port + "/", ca_file,
         "error:TLS handshake with other.test.local failed"},
        {"missing CA file", "wss://im.test.local:" + port + "/", (tls.dir / "none.pem").string(),
         "error:cannot load the extra CA file"},
    };
    for (const auto& tc : cases) {
        // Left empty for the unknown issuer, so the variable stays unset in that row. It is
        // declared before the client and so is cleared after the client has finished, which keeps
        // one row's setting out of the next.
        std::optional<ScopedEnv> ca;
        if (!tc.ca.empty()) ca.emplace("STALLHAND_EXTRA_CA_FILE", tc.ca);
        Client client(options_for(tc.url));
        client.start();
        ASSERT_TRUE(client.wait_closed()) << tc.name;
        const auto events = client.rec.snapshot();
        ASSERT_FALSE(events.empty()) << tc.name;
        EXPECT_TRUE(starts_with(events[0], tc.first_event)) << tc.name << ": " << events[0];
        if (tc.first_event == "open") {
            EXPECT_EQ(events, (std::vector<std::string>{"open", "message:secure hello", "close:1000:"})) << tc.name;
        } else {
            // A failed check of the certificate must be reported before the connection counts as
            // open.
            EXPECT_EQ(client.rec.opens, 0) << tc.name;
            EXPECT_EQ(events.back(), "close:None:None") << tc.name;
        }
    }
}
