#pragma once
// A WebSocket client connection (RFC 6455) over TLS or, to loopback only,
// plain TCP. One object is one connection attempt: build it, call run() on the
// thread that is to receive the callbacks, and it returns once the connection
// has ended.
//
// The socket is read continuously on the connection's own I/O thread: pings
// are answered, fragmented messages reassembled and the arrival of every
// frame stamped there, while the callbacks run one after the other on the
// thread inside run(). A slow callback therefore delays only the callbacks
// behind it, never the reading of the socket.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sh::net {

// A send on a connection that is not open, or a send that failed.
struct WebSocketError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct WebSocketOptions {
    std::string url;  // ws://… (loopback only) or wss://…
    // Extra request headers of the opening handshake, sent in this order
    // (Origin, User-Agent, Cookie …); a name given here replaces the default.
    std::vector<std::pair<std::string, std::string>> headers;
    // Real seconds, not clock seconds: these bound network waits.
    double open_timeout = 30;  // TCP connect, TLS and the upgrade together
    double close_timeout = 5;  // how long our close waits for the peer's reply
    double send_timeout = 30;  // a frame not written by then ends the connection
    std::size_t max_message_bytes = std::size_t{64} << 20;
    // Received text waiting for the callbacks beyond this stops the reading
    // until the callbacks catch up (a flood must not exhaust memory).
    std::size_t max_queued_bytes = std::size_t{256} << 20;
    std::string io_thread_name = "ws-io";
};

struct WebSocketHandlers {
    std::function<void()> on_open;
    // One whole text message (fragments joined). Binary messages count as
    // a sign of life (last_received) and are not delivered.
    std::function<void(const std::string& text)> on_message;
    // Always the last callback of a run, exactly once, also when the
    // connection never opened. code and reason are those of the peer's close
    // frame; nullopt when it sent none (dropped, refused, never opened) or
    // sent one without a status code.
    std::function<void(std::optional<int> code, std::optional<std::string> reason)> on_close;
    // A failure: refused or failed connection, TLS or handshake failure, lost
    // connection, or an exception that escaped another callback. Followed by
    // on_close when it ends the connection.
    std::function<void(const std::string& error)> on_error;
};

class WebSocket {
public:
    static std::shared_ptr<WebSocket> create(WebSocketOptions options, WebSocketHandlers handlers);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Connects and delivers the callbacks on the calling thread until the
    // connection has ended; then returns. Once per object (a second call
    // throws std::logic_error). The I/O thread has ended when it returns.
    void run();

    // Sends one text message as one frame, whole, from any thread; sends from
    // several threads go out one after the other, never interleaved. Returns
    // once the frame is written. Throws WebSocketError when the connection is
    // not open or the write fails.
    void send(std::string_view text);

    // Queues one text message behind those already queued and returns at
    // once, for frames whose loss the protocol tolerates (acknowledgements):
    // the caller's thread goes on without waiting for the I/O thread, and a
    // write that fails later is not reported. Throws WebSocketError when the
    // connection is not open.
    void send_later(std::string text);

    // Starts the closing handshake (or abandons the connection attempt) from
    // any thread. Only the first call has an effect; closing a connection that
    // has ended, or one that never ran, does no harm. Does not wait.
    void close(int code = 1000, std::string_view reason = {});

    bool is_open() const;
    // sh::clock::wall() when the last frame of any kind arrived; 0.0 before.
    double last_received() const;
    const std::string& url() const;

    struct Impl;

private:
    explicit WebSocket(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace sh::net
