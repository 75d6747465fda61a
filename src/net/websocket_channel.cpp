/*
 * Turns the callbacks of a WebSocket into blocking calls. open() starts a runner thread inside
 * WebSocket::run(), whose handlers write to a shared Inbox under its mutex and wake whoever waits
 * on its condition variable. open() waits there for the outcome, and receive() takes queued
 * messages from it, while send() goes straight to the socket. close() asks the connection to end
 * and then joins the runner.
 */
#include "net/websocket_channel.h"

#include <chrono>

#include "base/background.h"

namespace sh::net {

namespace {

// The negated test also catches NaN, so zero, negative and NaN limits all become a wait of 1 ms.
std::chrono::steady_clock::duration real(double seconds) {
    if (!(seconds > 0)) seconds = 0.001;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::unique_ptr<WebSocketChannel> WebSocketChannel::open(const std::string& url,
                                                         std::vector<std::pair<std::string, std::string>> headers,
                                                         double timeout) {
    std::unique_ptr<WebSocketChannel> ch(new WebSocketChannel());
    ch->timeout_ = timeout;
    // The handlers capture the inbox by shared pointer, not the channel, so it lives as long as
    // any of them can still run.
    auto inbox = std::make_shared<Inbox>();
    ch->inbox_ = inbox;
    WebSocketOptions options;
    options.url = url;
    options.headers = std::move(headers);
    options.open_timeout = timeout;
    options.send_timeout = timeout;
    // close() joins the runner, so the wait for the peer's reply is kept short: a timeout of 8
    // gives 2, one of 1.5 stays 1.5.
    options.close_timeout = timeout < 2 ? timeout : 2;
    options.io_thread_name = "ws-channel-io";
    WebSocketHandlers handlers;
    handlers.on_open = [inbox] {
        std::lock_guard lk(inbox->mutex);
        inbox->opened = true;
        inbox->cv.notify_all();
    };
    handlers.on_message = [inbox](const std::string& text) {
        std::lock_guard lk(inbox->mutex);
        inbox->messages.push_back(text);
        inbox->cv.notify_all();
    };
    handlers.on_error = [inbox](const std::string& error) {
        std::lock_guard lk(inbox->mutex);
        // The first error is kept as the likeliest cause. Nobody is woken here, because the waits
        // test only opened, ended and messages.
        if (inbox->error.empty()) inbox->error = error;
    };
    handlers.on_close = [inbox](std::optional<int>, std::optional<std::string>) {
        std::lock_guard lk(inbox->mutex);
        inbox->ended = true;
        inbox->cv.notify_all();
    };
    ch->ws_ = WebSocket::create(std::move(options), std::move(handlers));
    ch->runner_ = bg::start_thread(
        "ws-channel", [ws = ch->ws_] { ws->run(); }, "WebSocket 通道线程异常: ");
    std::unique_lock lk(inbox->mutex);
    // The connection's own open time-out ends the attempt; the extra second
    // only guards against a connection that never reports either way.
    const bool settled = inbox->cv.wait_for(lk, real(timeout + 1), [&] { return inbox->opened || inbox->ended; });
    // Tested before ended: a connection that opened and ended at once is still returned, and its
    // queued messages can be read.
    if (inbox->opened) return ch;
    std::string why = inbox->error.empty() ? (settled ? "connection closed" : "timed out") : inbox->error;
    // close() joins the runner, whose on_close handler needs this mutex; joining with it held
    // would deadlock.
    lk.unlock();
    ch->close();
    throw WebSocketError(why);
}

WebSocketChannel::~WebSocketChannel() { close(); }

void WebSocketChannel::send(const std::string& text) {
    if (!ws_) throw WebSocketError("Connection is already closed.");
    ws_->send(text);
}

std::string WebSocketChannel::receive(std::optional<double> timeout) {
    if (!inbox_) return {};
    std::unique_lock lk(inbox_->mutex);
    const bool ready = inbox_->cv.wait_for(lk, real(timeout.value_or(timeout_)),
                                           [&] { return !inbox_->messages.empty() || inbox_->ended; });
    // Messages go before the end mark, so text that arrived before the connection ended is still
    // delivered before the first empty result.
    if (!inbox_->messages.empty()) {
        std::string text = std::move(inbox_->messages.front());
        inbox_->messages.pop_front();
        return text;
    }
    if (ready) return {};
    throw WebSocketTimeout("timed out");
}

void WebSocketChannel::close() {
    if (ws_) ws_->close();
    // After the first join the thread is no longer joinable, which lets the destructor call
    // close() again.
    if (runner_.joinable()) runner_.join();
}

}  // namespace sh::net
