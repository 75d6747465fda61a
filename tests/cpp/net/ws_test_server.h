/*
 * Listens on a loopback port picked by the system and runs a caller's script against each
 * connection it accepts, so that a test can drive a client through real frames, closes and dropped
 * sockets. One thread accepts; each socket then moves to a thread of its own, which does the TLS
 * handshake if a context was given, then the WebSocket handshake, then the script. The script sees
 * the abstract connection, so the same script serves plain and TLS streams. Destruction joins the
 * accept thread first and the connection threads after it, so it blocks until the scripts have
 * returned.
 */
#pragma once
// A loopback WebSocket server for the client's tests: real RFC 6455 on a real
// socket (Beast's server side), plain or TLS, each accepted connection handed
// to a script that runs on its own thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace wstest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;

// The server's view of one connection.
class Conn {
public:
    virtual ~Conn() = default;
    virtual std::string read() = 0;  // the next text message; throws once closed
    virtual void send(const std::string& text) = 0;
    virtual void send_fragmented(const std::string& text, std::size_t piece) = 0;
    virtual void ping() = 0;
    // A close frame with the code and reason, or without a status (nullopt).
    virtual void close(std::optional<std::uint16_t> code, const std::string& reason = "") = 0;
    virtual void drop() = 0;  // the TCP connection goes away without a close frame
    // Empty until read() has met the client's close frame, and still empty if that frame carried
    // no status.
    std::optional<int> peer_close_code() const { return peer_close_code_; }

    http::request<http::string_body> request;  // the opening handshake as received
    // Counted in the control callback, which Beast runs while a read is in progress, so a script
    // has to be inside read() for pongs to show up here.
    std::atomic<int> pongs{0};

protected:
    std::optional<int> peer_close_code_;
};

template <class Ws>
class ConnOf final : public Conn {
public:
    template <class... A>
    explicit ConnOf(A&&... a) : ws(std::forward<A>(a)...) {}

    // Reads the upgrade request itself instead of leaving that to Beast, so that the script can
    // look at the target and headers in request. Over TLS the TLS handshake must come first.
    void accept() {
        beast::flat_buffer buf;
        http::read(ws.next_layer(), buf, request);
        ws.control_callback([this](bws::frame_type kind, beast::string_view) {
            if (kind == bws::frame_type::pong) ++pongs;
        });
        // 128 << 20 is 134217728 bytes; a longer incoming message makes read() throw.
        ws.read_message_max(std::size_t{128} << 20);
        ws.accept(request);
    }
    std::string read() override {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws.read(buf, ec);
        // Beast reports closed for a proper closing handshake. A connection that just breaks gives
        // another error and leaves as system_error below.
        if (ec == bws::error::closed) {
            if (ws.reason().code != bws::close_code::none) peer_close_code_ = ws.reason().code;
            throw std::runtime_error("closed by the client");
        }
        if (ec) throw beast::system_error(ec);
        return beast::buffers_to_string(buf.data());
    }
    void send(const std::string& text) override {
        ws.text(true);
        ws.write(asio::buffer(text));
    }
    void send_fragmented(const std::string& text, std::size_t piece) override {
        ws.text(true);
        // Seven bytes with a piece of 3 go out as frames of 3, 3 and 1, the last one marked final.
        // piece must be above zero, or pos would not advance. An empty text sends no frame here,
        // whereas send() sends an empty message.
        for (std::size_t pos = 0; pos < text.size(); pos += piece) {
            const bool last = pos + piece >= text.size();
            ws.write_some(last, asio::buffer(text.data() + pos, std::min(piece, text.size() - pos)));
        }
    }
    void ping() override { ws.ping({}); }
    void close(std::optional<std::uint16_t> code, const std::string& reason) override {
        // A default close_reason has no code and produces a close frame with an empty body, so a
        // reason given without a code is not sent.
        bws::close_reason why;
        if (code) {
            why.code = *code;
            why.reason = reason;
        }
        beast::error_code ec;
        ws.close(why, ec);
    }
    void drop() override {
        beast::error_code ec;
        // Going to the lowest layer passes by both WebSocket and TLS, so the client gets neither a
        // close frame nor a TLS close notice.
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).close(ec);
    }

    Ws ws;
};

class Server {
public:
    using Script = std::function<void(Conn&)>;

    // tls: a server context (certificate loaded) for wss, or nullptr for ws.
    explicit Server(Script script, asio::ssl::context* tls = nullptr)
        : script_(std::move(script)),
          tls_(tls),
          acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        // The endpoint asked for port 0, so the real number is known only after the bind.
        port_ = acceptor_.local_endpoint().port();
        // Started in the body because accept_loop uses mutex_ and threads_, which are declared
        // after accept_thread_ and would not exist yet in the initialiser list.
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~Server() {
        // Set before the wake-up connection, or the loop would count that one as a client and
        // start a script on it.
        stopping_ = true;
        beast::error_code ec;
        // wake the blocking accept
        tcp::socket poke(ioc_);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
        // Once this thread has ended nobody appends to threads_, so the loop below sees the full
        // list.
        accept_thread_.join();
        std::lock_guard lk(mutex_);
        for (auto& t : threads_) t.join();
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            tcp::socket sock(ioc_);
            beast::error_code ec;
            acceptor_.accept(sock, ec);
            if (ec || stopping_) break;
            // Counted before any handshake, so a client that fails TLS or the upgrade is included.
            ++connections_;
            std::lock_guard lk(mutex_);
            threads_.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
        }
    }
    void serve(tcp::socket sock) {
        try {
            if (tls_) {
                auto conn =
                    std::make_unique<ConnOf<bws::stream<beast::ssl_stream<tcp::socket>>>>(std::move(sock), *tls_);
                conn->ws.next_layer().handshake(asio::ssl::stream_base::server);
                conn->accept();
                script_(*conn);
            } else {
                auto conn = std::make_unique<ConnOf<bws::stream<tcp::socket>>>(std::move(sock));
                conn->accept();
                script_(*conn);
            }
        } catch (const std::exception&) {
            // the client went away or failed the handshake: the script's assertions tell
        }
    }

    Script script_;
    // Not owned: the context has to outlive the server.
    asio::ssl::context* tls_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread accept_thread_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace wstest
