#pragma once
// Real loopback peers for the chat sender's tests: an IM server that records
// every text frame the client sends, with the client's connection open to
// it, and an HTTP server that answers uploads from a script and records the
// requests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "net/websocket.h"
#include "net/ws_test_server.h"

namespace chatpeers {

using namespace std::chrono_literals;

// The IM side: a server that keeps every frame, and one open client socket.
class ImPeer {
public:
    ImPeer()
        : server_([this](wstest::Conn& c) {
              // The loop has no exit of its own: an exception, such as the one from read() when
              // the connection ends, is what finishes the handler.
              try {
                  for (;;) {
                      // Reading happens before the lock is taken, so a blocked read never keeps
                      // frames() from looking at the list.
                      std::string text = c.read();
                      std::lock_guard lk(m_);
                      frames_.push_back(std::move(text));
                      cv_.notify_all();
                  }
              } catch (const std::exception&) {
              }
          }) {
        sh::net::WebSocketOptions o;
        o.url = "ws://127.0.0.1:" + std::to_string(server_.port()) + "/";
        sh::net::WebSocketHandlers h;
        h.on_open = [this] {
            // The flag changes under the mutex so that a waiter cannot miss the wake-up between
            // testing its condition and going to sleep.
            std::lock_guard lk(m_);
            open_ = true;
            cv_.notify_all();
        };
        h.on_message = [](const std::string&) {};
        h.on_close = [this](std::optional<int>, std::optional<std::string>) {
            std::lock_guard lk(m_);
            closed_ = true;
            cv_.notify_all();
        };
        h.on_error = [](const std::string&) {};
        ws = sh::net::WebSocket::create(std::move(o), std::move(h));
        // run() occupies its thread for as long as the connection lasts.
        thread_ = std::thread([this] { ws->run(); });
        std::unique_lock lk(m_);
        // A close also ends the wait, so a connection that never opens need not cost the full ten
        // seconds. The outcome is not reported to the caller.
        cv_.wait_for(lk, 10s, [&] { return open_ || closed_; });
    }
    ~ImPeer() {
        // Closing comes first because join() returns only after run() has.
        ws->close();
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the n-th frame (counted from 1) and returns all so far.
    std::vector<std::string> frames(size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(m_);
        // When the limit passes, the shorter list is returned, so callers check its size before
        // indexing.
        cv_.wait_for(lk, limit, [&] { return frames_.size() >= n; });
        return frames_;
    }
    // Returns after on_close has run, or after ten seconds, so that a following send meets a
    // closed socket.
    void close_and_wait() {
        ws->close();
        std::unique_lock lk(m_);
        cv_.wait_for(lk, 10s, [&] { return closed_; });
    }

    std::shared_ptr<sh::net::WebSocket> ws;

private:
    wstest::Server server_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> frames_;
    bool open_ = false, closed_ = false;
    std::thread thread_;
};

// The message content inside a send frame: base64 of JSON text.
inline sh::Json frame_content(const std::string& frame_text) {
    const sh::Json frame = sh::parse_json(frame_text);
    std::string raw, error;
    // body[0] is the message itself; body[1] of a send frame names the receivers.
    sh::base64_decode(frame["body"][0]["content"]["custom"]["data"].get<std::string>(), raw, error);
    return sh::parse_json(raw);
}

// One recorded HTTP request.
struct HttpSeen {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Names compare without regard to case, as HTTP requires, and the first of several equal names
    // wins. An absent header and an empty one both give ""; has_header tells them apart.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (boost::beast::iequals(k, name)) return v;
        return "";
    }
    bool has_header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (boost::beast::iequals(k, name)) return true;
        return false;
    }
};

// Answers each request with what the script returns (status, body, extra
// headers), one connection at a time.
class HttpPeer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    using Script = std::function<Answer(const HttpSeen&)>;

    // Port 0 lets the system pick a free port, which is read back for base(). The thread starts in
    // the body, when all members exist.
    explicit HttpPeer(Script script)
        : script_(std::move(script)),
          acceptor_(ioc_, wstest::tcp::endpoint(wstest::asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { loop(); });
    }
    // The flag is set before the throwaway connection, which wakes the blocking accept() so that
    // the loop sees the flag. A kept-alive connection still being served holds up the join until
    // its client closes, so clients should go first.
    ~HttpPeer() {
        stopping_ = true;
        boost::system::error_code ec;
        wstest::tcp::socket poke(ioc_);
        poke.connect(wstest::tcp::endpoint(wstest::asio::ip::make_address("127.0.0.1"), port_), ec);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<HttpSeen> seen() {
        std::lock_guard lk(m_);
        return seen_;
    }

private:
    void loop() {
        namespace http = wstest::http;
        while (!stopping_) {
            wstest::tcp::socket sock(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(sock, ec);
            if (ec || stopping_) break;
            try {
                boost::beast::flat_buffer buf;
                // One connection may carry several requests; a read error, including the client's
                // close, leads back to accept().
                for (;;) {
                    http::request<http::string_body> req;
                    http::read(sock, buf, req, ec);
                    if (ec) break;
                    HttpSeen s;
                    s.method = std::string(req.method_string());
                    s.target = std::string(req.target());
                    s.body = req.body();
                    for (const auto& f : req)
                        s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                    {
                        // The lock ends before the script runs, so a script may itself call
                        // seen().
                        std::lock_guard lk(m_);
                        seen_.push_back(s);
                    }
                    const Answer a = script_(s);
                    http::response<http::string_body> res{static_cast<http::status>(a.status), 11};
                    res.set(http::field::content_type, "application/json");
                    // insert() adds beside existing fields, so an answer can carry several headers
                    // of one name.
                    for (const auto& [k, v] : a.headers) res.insert(k, v);
                    res.body() = a.body;
                    // Sets Content-Length from the body, so it must follow the body assignment.
                    res.prepare_payload();
                    http::write(sock, res, ec);
                    if (ec || !req.keep_alive()) break;
                }
            } catch (const std::exception&) {
            }
        }
    }

    Script script_;
    wstest::asio::io_context ioc_;
    wstest::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::vector<HttpSeen> seen_;
    std::thread thread_;
};

}  // namespace chatpeers
