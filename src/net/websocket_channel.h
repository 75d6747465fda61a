#pragma once
// A blocking channel over one WebSocket connection, for request/answer peers
// such as a browser's DevTools endpoint: open() returns once the connection
// is open (or throws), receive() waits at most its time limit for the next
// text message, and a connection that has ended reads as an empty message.
//
// The connection runs on a thread of its own (WebSocket::run), which queues
// what arrives; the channel is used by one thread at a time. Closing (or
// dropping) the channel ends that thread before it returns.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/websocket.h"

namespace sh::net {

// No message within a receive's time limit.
struct WebSocketTimeout : WebSocketError {
    using WebSocketError::WebSocketError;
};

class WebSocketChannel {
public:
    // Opens `url` with the given handshake headers; `timeout` (real seconds)
    // bounds the handshake and, afterwards, every send and receive. Throws
    // WebSocketError with the reason when the connection does not open.
    static std::unique_ptr<WebSocketChannel> open(const std::string& url,
                                                  std::vector<std::pair<std::string, std::string>> headers,
                                                  double timeout);
    ~WebSocketChannel();
    WebSocketChannel(const WebSocketChannel&) = delete;
    WebSocketChannel& operator=(const WebSocketChannel&) = delete;

    // One text frame; throws WebSocketError when the connection is not open
    // or the write fails.
    void send(const std::string& text);
    // The next text message; "" once the connection has ended (and for every
    // call afterwards). Throws WebSocketTimeout when nothing came within
    // `timeout` real seconds (default: the channel's own).
    std::string receive(std::optional<double> timeout = std::nullopt);
    // Ends the connection and waits (bounded) for its thread. Idempotent.
    void close();
    double timeout() const { return timeout_; }

private:
    WebSocketChannel() = default;
    struct Inbox {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::string> messages;
        bool opened = false, ended = false;
        std::string error;
    };
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<WebSocket> ws_;
    std::thread runner_;
    double timeout_ = 8;
};

}  // namespace sh::net
