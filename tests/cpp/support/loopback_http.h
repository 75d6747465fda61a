#pragma once
// A loopback HTTP/1.1 server for C++ tests of outgoing requests: real TCP on
// 127.0.0.1 with an ephemeral port, one request per connection (closed after
// the answer), each answered by the script in force: status, body, content
// type, a delay before answering, or a drop (the connection closes without a
// reply). Every request is recorded: method, target with query, headers and
// raw body, in arrival order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace httptest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct Script {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";
    double delay = 0;                                          // seconds before answering
    bool drop = false;                                         // close without answering
    std::vector<std::pair<std::string, std::string>> headers;  // extra answer headers
};

inline Script reply(int status, std::string body, std::string content_type = "text/plain; charset=utf-8",
                    double delay = 0, bool drop = false,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Script{status, std::move(body), std::move(content_type), delay, drop, std::move(headers)};
}

struct Recorded {
    std::string method;
    std::string target;  // path with query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (beast::iequals(n, name)) return v;
        return {};
    }
    bool has_header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (beast::iequals(n, name)) return true;
        return false;
    }
};

class Server {
public:
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Server() {
        stopping_ = true;
        boost::system::error_code ec;
        {
            // A blocking accept is woken by a connection, not by a close from another thread.
            asio::io_context io;
            tcp::socket poke(io);
            poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ec);
        }
        if (thread_.joinable()) thread_.join();
        acceptor_.close(ec);
        for (auto& t : handlers_) t.join();
    }

    int port() const { return acceptor_.local_endpoint().port(); }
    std::string url(const std::string& path = "/deliver") const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

    void script(Script s) {
        std::lock_guard lk(mutex_);
        script_ = std::move(s);
    }
    std::vector<Recorded> requests() const {
        std::lock_guard lk(mutex_);
        return requests_;
    }
    // Waits (at most `seconds`) until `n` requests have arrived.
    bool wait_requests(size_t n, double seconds) const {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= n; });
    }

private:
    void loop() {
        while (!stopping_) {
            tcp::socket sock(io_);
            boost::system::error_code ec;
            acceptor_.accept(sock, ec);
            if (ec || stopping_) return;
            std::lock_guard lk(mutex_);
            handlers_.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket sock) {
        boost::system::error_code ec;
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        http::request_parser<http::string_body> parser;
        parser.body_limit(8 << 20);
        http::read(sock, buf, parser, ec);
        if (ec) return;
        req = parser.release();
        Recorded rec;
        rec.method = std::string(req.method_string());
        rec.target = std::string(req.target());
        for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        rec.body = req.body();
        Script s;
        {
            std::lock_guard lk(mutex_);
            requests_.push_back(std::move(rec));
            s = script_;
        }
        cv_.notify_all();
        if (s.delay > 0) {
            // Sleep in slices so a stopping server does not wait out the delay.
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(s.delay);
            while (!stopping_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (s.drop || stopping_) {
            sock.shutdown(tcp::socket::shutdown_both, ec);
            sock.close(ec);
            return;
        }
        http::response<http::string_body> res{static_cast<http::status>(s.status), 11};
        if (!s.content_type.empty()) res.set(http::field::content_type, s.content_type);
        for (const auto& [n, v] : s.headers) res.set(n, v);
        res.body() = s.body;
        res.keep_alive(false);
        res.prepare_payload();
        http::write(sock, res, ec);
        sock.shutdown(tcp::socket::shutdown_both, ec);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> handlers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    Script script_;
    std::vector<Recorded> requests_;
};

}  // namespace httptest
