/*
 * Runs one client WebSocket connection with two threads. The caller of run() delivers the
 * callbacks, while an I/O thread drives the Asio loop and a Session over a plain or TLS stream.
 * Impl is what they share: the I/O side pushes events into its queue and run() takes them out,
 * while send(), send_later() and close() post work the other way. Whichever way a started
 * connection ends, Session::finish() releases waiting senders and queues the closed event, on
 * which run() joins the I/O thread, reports the close and returns.
 */
#include "net/websocket.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/background.h"
#include "base/clock.h"
#include "base/log.h"
#include "net/header_text.h"
#include "net/websocket_tls.h"
#include "net/websocket_url.h"

namespace sh::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr const char* kClosedText = "Connection is already closed.";

// Clamps a setting to what a timer can hold. The negated test also catches NaN, so zero, negative
// and NaN all become one millisecond; anything above a year, infinity included, becomes a year,
// which keeps the cast from overflowing.
std::chrono::steady_clock::duration real_seconds(double s) {
    if (!(s > 0)) s = 0.001;
    if (s > 86400.0 * 365) s = 86400.0 * 365;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// text carries the message or the error; code and reason are filled only for closed, and stay
// empty when the peer sent no close frame.
struct Event {
    enum Kind { open, message, error, closed } kind;
    std::string text;
    std::optional<int> code;
    std::optional<std::string> reason;
};

// One send waiting for the I/O thread; the sender blocks on `done`.
struct PendingWrite {
    explicit PendingWrite(std::string t) : text(std::move(t)) {}
    std::string text;
    std::promise<std::string> done;  // empty text: written
    bool settled = false;            // I/O thread only
    // The first result wins. A promise may be set only once and a second set_value would throw, so
    // later calls do nothing.
    void settle(std::string error) {
        if (settled) return;
        settled = true;
        done.set_value(std::move(error));
    }
};

// The length 3 is spelled out because the set contains a NUL, at which a plain C string would end.
bool has_line_break(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// What the I/O side of a connection does, for either kind of stream.
class SessionBase {
public:
    // Hides the stream type, so Impl can hold a plain or a TLS session alike. These calls are made
    // on the I/O thread only; other threads reach them through asio::post.
    virtual ~SessionBase() = default;
    virtual void start() = 0;
    virtual void enqueue(std::shared_ptr<PendingWrite> w) = 0;
    virtual void do_close(int code, std::string reason) = 0;
    virtual void resume_read() = 0;
    virtual void finish_if_needed() = 0;
};

struct WebSocket::Impl {
    Impl(WebSocketOptions o, WebSocketHandlers h) : options(std::move(o)), handlers(std::move(h)) {}

    WebSocketOptions options;
    WebSocketHandlers handlers;
    asio::io_context ioc{1};
    std::unique_ptr<SessionBase> session;  // after ioc: destroyed before it

    enum class State { idle, connecting, open, closing, closed };

    // Guards events, queued_bytes, read_paused, state and ran. Posting to the loop happens under
    // it too, so the state that was checked still holds when the work is queued.
    mutable std::mutex mutex;
    std::condition_variable events_cv;
    std::deque<Event> events;
    std::size_t queued_bytes = 0;
    bool read_paused = false;
    State state = State::idle;
    bool ran = false;

    // Set once by close() and never cleared. The I/O side checks it at each stage, so an end that
    // was asked for is not reported as an error.
    std::atomic<bool> close_requested{false};
    // Wall-clock time of the latest frame or message, 0 until one arrives.
    std::atomic<double> last_received{0.0};

    void set_state(State s) {
        std::lock_guard lk(mutex);
        state = s;
    }
    void push(Event ev) {
        {
            std::lock_guard lk(mutex);
            // Only message text counts towards the limit, and run() subtracts the same size when
            // it takes the event. The size must be read before the event is moved.
            if (ev.kind == Event::message) queued_bytes += ev.text.size();
            events.push_back(std::move(ev));
        }
        events_cv.notify_one();
    }
    // I/O thread: whether reading should pause for the callbacks to catch up.
    bool should_pause_reading() {
        std::lock_guard lk(mutex);
        // Once set, the pause stays until run() has drained the queue to half the limit. With a
        // limit of 1000, reading pauses at 1001 queued bytes and resumes at 500 or fewer.
        if (queued_bytes > options.max_queued_bytes) read_paused = true;
        return read_paused;
    }
    void stamp() { last_received.store(clock::wall(), std::memory_order_relaxed); }
};

namespace {

constexpr const char* kIoFailurePrefix = "WebSocket I/O 线程异常: ";
constexpr const char* kIoFailureUnknown = "WebSocket I/O 线程异常";

using PlainWs = bws::stream<beast::tcp_stream>;
using SecureWs = bws::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
class Session final : public SessionBase {
public:
    using Impl = WebSocket::Impl;
    using State = Impl::State;

    Session(Impl& impl, WebSocketUrl url, std::unique_ptr<asio::ssl::context> tls)
        : impl_(impl),
          url_(std::move(url)),
          tls_(std::move(tls)),
          ws_(make_stream()),
          resolver_(impl.ioc),
          open_timer_(impl.ioc),
          write_timer_(impl.ioc),
          close_timer_(impl.ioc) {}

    void start() override {
        // Catches a close() made after run() last looked at the flag. Finishing here still queues
        // the closed event that run() waits for.
        if (impl_.close_requested.load()) return finish({}, {}, {});
        // Keeps the I/O loop alive while no operation is outstanding (reading
        // paused behind the callbacks); released at the end.
        work_.emplace(impl_.ioc.get_executor());
        impl_.set_state(State::connecting);
        open_timer_.expires_after(real_seconds(impl_.options.open_timeout));
        // The timer does not finish the connection itself. Closing the socket makes the step in
        // progress fail, and fail_open() then sees timed_out_ and words the error as a time-out.
        open_timer_.async_wait([this](error_code ec) {
            if (ec || finished_) return;
            timed_out_ = true;
            abort_socket();
        });
        // An override changes only the address that is looked up. SNI, the certificate check and
        // the Host header keep using the name from the URL.
        const auto mapped = resolve_override(url_.host, url_.port);
        resolver_.async_resolve(
            mapped ? *mapped : url_.host, std::to_string(url_.port),
            [this](error_code ec, tcp::resolver::results_type results) { on_resolved(ec, std::move(results)); });
    }

    void enqueue(std::shared_ptr<PendingWrite> w) override {
        // A write posted just before the end arrives here afterwards, in the last poll of the I/O
        // thread, and must still release its sender.
        if (finished_) return w->settle(kClosedText);
        writes_.push_back(std::move(w));
        write_next();
    }

    void do_close(int code, std::string reason) override {
        if (finished_) return;
        // The aborted step ends in fail_open(), which finds close_requested set and finishes
        // without an error.
        if (!opened_) {  // still connecting: abandon the attempt
            abort_socket();
            return;
        }
        impl_.set_state(State::closing);
        // Either this timer or the completed closing handshake ends the connection, whichever
        // comes first; finish() ignores the other.
        close_timer_.expires_after(real_seconds(impl_.options.close_timeout));
        close_timer_.async_wait([this](error_code ec) {
            if (ec || finished_) return;
            finish({}, peer_code(), peer_reason());
        });
        bws::close_reason why(static_cast<std::uint16_t>(code));
        why.reason = reason.substr(0, 123);  // a close frame holds at most 123 bytes of reason
        ws_.async_close(why, [this](error_code) { finish({}, peer_code(), peer_reason()); });
    }

    void resume_read() override {
        // A stream allows one outstanding read, so a resume that finds one running must not start
        // a second.
        if (finished_ || reading_) return;
        read_next();
    }

    void finish_if_needed() override { finish("connection ended unexpectedly", {}, {}); }

private:
    // Runs while the members are still being initialised, so impl_ and tls_ have to be declared
    // before ws_. tls_ is null for a plain stream and is not touched there.
    Ws make_stream() {
        if constexpr (std::is_same_v<Ws, SecureWs>) return Ws(impl_.ioc, *tls_);
        else return Ws(impl_.ioc);
    }

    void on_resolved(error_code ec, tcp::resolver::results_type results) {
        if (ec) return fail_open("cannot resolve " + url_.host, ec);
        beast::get_lowest_layer(ws_).async_connect(results, [this](error_code ec, const tcp::endpoint&) {
            if (ec) return fail_open("cannot connect to " + url_.host_header, ec);
            // Frames are small and often go out back to back (an acknowledgement,
            // then a reply): without this the second waits for the peer's
            // delayed ACK, some 40 ms.
            error_code no_delay_ec;
            beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), no_delay_ec);
            if constexpr (std::is_same_v<Ws, SecureWs>) {
                auto& tls = ws_.next_layer();
                error_code not_ip;
                asio::ip::make_address(url_.host, not_ip);
                if (not_ip)  // SNI carries names only
                    SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str());
                tls.set_verify_mode(asio::ssl::verify_peer);
                tls.set_verify_callback(asio::ssl::host_name_verification(url_.host));
                tls.async_handshake(asio::ssl::stream_base::client, [this](error_code ec) {
                    if (ec) return fail_open("TLS handshake with " + url_.host + " failed", ec);
                    upgrade();
                });
            } else {
                upgrade();
            }
        });
    }

    void upgrade() {
        if (finished_) return;
        // The decorator owns its copy of the headers. It uses set(), so a configured header
        // replaces a field of the same name already in the request.
        const auto headers = impl_.options.headers;
        ws_.set_option(bws::stream_base::decorator([headers](bws::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, header_bytes(value));
        }));
        ws_.async_handshake(response_, url_.host_header, url_.target, [this](error_code ec) {
            if (ec) {
                std::string what = "WebSocket handshake with " + url_.host_header + " failed";
                if (response_.result_int() != 0 && response_.result_int() != 101)
                    what += " (HTTP " + std::to_string(response_.result_int()) + ")";
                return fail_open(what, ec);
            }
            on_open();
        });
    }

    void on_open() {
        open_timer_.cancel();
        // A close requested while the handshake was completing ends here, before any open event is
        // queued, so on_open is not called.
        if (impl_.close_requested.load()) return finish({}, {}, {});
        opened_ = true;
        ws_.auto_fragment(false);  // one message, one frame
        ws_.read_message_max(impl_.options.max_message_bytes);
        bws::stream_base::timeout t{};
        t.handshake_timeout = real_seconds(impl_.options.close_timeout);  // bounds the closing handshake
        // The stream neither drops a silent peer nor pings it. Silence can be judged from
        // last_received().
        t.idle_timeout = bws::stream_base::none();
        t.keep_alive_pings = false;
        ws_.set_option(t);
        // Ping, pong and close frames count as signs of life too. Beast calls this only while a
        // read is in progress, so the stamp stands still while reading is paused.
        ws_.control_callback([this](bws::frame_type, beast::string_view) { impl_.stamp(); });
        // The state must be open before the event is queued: on_open may call send(), which
        // refuses any other state.
        impl_.set_state(State::open);
        impl_.push({Event::open, {}, {}, {}});
        read_next();
        write_next();
    }

    void read_next() {
        // Returning without a read is what slows the peer down: unread bytes stay in the socket
        // until resume_read() starts the chain again.
        if (impl_.should_pause_reading()) return;
        reading_ = true;
        ws_.async_read(buffer_, [this](error_code ec, std::size_t) {
            reading_ = false;
            if (finished_) return;
            if (ec) return on_read_failed(ec);
            impl_.stamp();
            // Binary messages update the time stamp but are dropped without an event.
            if (ws_.got_text()) impl_.push({Event::message, beast::buffers_to_string(buffer_.data()), {}, {}});
            // Beast appends to the buffer, so it has to be emptied or the next message would begin
            // with this one.
            buffer_.consume(buffer_.size());
            read_next();
        });
    }

    void on_read_failed(error_code ec) {
        // A close frame from the peer, or any read failure after our own close(), is an ordinary
        // end with no error event.
        if (ec == bws::error::closed || impl_.close_requested.load()) return finish({}, peer_code(), peer_reason());
        std::string what = "connection lost: " + ec.message();
        if (ec == bws::error::message_too_big)
            what = "message larger than " + std::to_string(impl_.options.max_message_bytes) + " bytes";
        finish(what, {}, {});
    }

    void write_next() {
        // One write runs at a time, since the stream forbids overlapping ones. The rest wait in
        // writes_, and each completion starts the next.
        if (finished_ || writing_ || writes_.empty() || !opened_) return;
        writing_ = true;
        write_timer_.expires_after(real_seconds(impl_.options.send_timeout));
        // A time-out ends the whole connection, not just this send; finish() then settles every
        // queued write with the closed text.
        write_timer_.async_wait([this](error_code ec) {
            if (ec || finished_) return;
            finish("send timed out", {}, {});
        });
        ws_.text(true);
        ws_.async_write(asio::buffer(writes_.front()->text), [this](error_code ec, std::size_t) {
            writing_ = false;
            write_timer_.cancel();
            // Must come before writes_ is touched: finish() has already settled and cleared the
            // queue, so front() would not exist.
            if (finished_) return;
            auto w = std::move(writes_.front());
            writes_.pop_front();
            if (ec) {
                w->settle(ec == bws::error::closed || ec == asio::error::operation_aborted
                              ? std::string(kClosedText)
                              : "send failed: " + ec.message());
                // After a requested close the closing path brings the end itself, so the failed
                // write adds no error event.
                if (!impl_.close_requested.load()) finish("send failed: " + ec.message(), {}, {});
                return;
            }
            w->settle({});
            write_next();
        });
    }

    void fail_open(const std::string& what, error_code ec) {
        if (finished_) return;
        // The order decides the report: a requested close is silent, a time-out hides the abort
        // error it caused, and only then is the system's own message used.
        if (impl_.close_requested.load()) return finish({}, {}, {});
        if (timed_out_) return finish(what + ": timed out", {}, {});
        finish(what + ": " + ec.message(), {}, {});
    }

    std::optional<int> peer_code() const {
        const auto& r = ws_.reason();
        // Code none means no close frame was received, so callers get no value instead of a
        // number.
        if (r.code == bws::close_code::none) return std::nullopt;
        return static_cast<int>(r.code);
    }
    std::optional<std::string> peer_reason() const {
        if (!peer_code()) return std::nullopt;
        return std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
    }

    void abort_socket() {
        error_code ignored;
        // Cancelled operations still complete, with an error, so their handlers run if the loop
        // does. The result of the close is ignored because the socket may not be open yet.
        resolver_.cancel();
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // The one end of a connection: everything waiting is released, the
    // socket closed, and the callbacks told (error first, then close).
    void finish(std::optional<std::string> error, std::optional<int> code, std::optional<std::string> reason) {
        if (finished_) return;
        finished_ = true;
        // Closing the state first means no new send can be posted, so the sweep below and the last
        // poll between them reach every waiting write.
        impl_.set_state(State::closed);
        open_timer_.cancel();
        write_timer_.cancel();
        close_timer_.cancel();
        for (auto& w : writes_) w->settle(kClosedText);
        writes_.clear();
        abort_socket();
        work_.reset();
        // closed has to be the last event, because run() stops taking events once it sees it.
        if (error) impl_.push({Event::error, std::move(*error), {}, {}});
        impl_.push({Event::closed, {}, code, std::move(reason)});
        // Nothing is left to do on this connection, but a stream operation
        // that was parked behind another (a close behind a read) may never be
        // resumed once the socket is gone, and its pending state would keep
        // the I/O loop waiting forever: the loop ends here instead.
        impl_.ioc.stop();
    }

    Impl& impl_;
    WebSocketUrl url_;
    std::unique_ptr<asio::ssl::context> tls_;  // before ws_: the stream refers to it
    Ws ws_;
    tcp::resolver resolver_;
    asio::steady_timer open_timer_, write_timer_, close_timer_;
    beast::flat_buffer buffer_;
    bws::response_type response_;
    std::deque<std::shared_ptr<PendingWrite>> writes_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    bool opened_ = false, reading_ = false, writing_ = false, finished_ = false, timed_out_ = false;
};

}  // namespace

std::shared_ptr<WebSocket> WebSocket::create(WebSocketOptions options, WebSocketHandlers handlers) {
    return std::shared_ptr<WebSocket>(new WebSocket(std::make_shared<Impl>(std::move(options), std::move(handlers))));
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

const std::string& WebSocket::url() const { return impl_->options.url; }

bool WebSocket::is_open() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->state == Impl::State::open;
}

double WebSocket::last_received() const { return impl_->last_received.load(std::memory_order_relaxed); }

// Only the first call counts; the code and reason of later ones are ignored. Before run() has
// started a session this just leaves the flag, which run() and then start() check.
void WebSocket::close(int code, std::string_view reason) {
    if (impl_->close_requested.exchange(true)) return;
    std::lock_guard lk(impl_->mutex);
    // Posting only while the I/O side runs: afterwards nothing would take it.
    if (impl_->state == Impl::State::connecting || impl_->state == Impl::State::open) {
        asio::post(impl_->ioc, [impl = impl_.get(), code, r = std::string(reason)] {
            if (impl->session) impl->session->do_close(code, r);
        });
    }
}

void WebSocket::send(std::string_view text) {
    // Shared with the posted handler, so a result that arrives after this call has given up still
    // has a promise to fill.
    auto w = std::make_shared<PendingWrite>(std::string(text));
    auto done = w->done.get_future();
    {
        std::lock_guard lk(impl_->mutex);
        if (impl_->state != Impl::State::open) throw WebSocketError(kClosedText);
        asio::post(impl_->ioc, [impl = impl_.get(), w] { impl->session->enqueue(w); });
    }
    std::string error;
    try {
        // The I/O side settles every write (written, failed, or at the end of
        // the connection); the bound is only a last resort.
        const double bound = impl_->options.send_timeout + impl_->options.close_timeout + 5;
        if (done.wait_for(real_seconds(bound)) != std::future_status::ready) throw WebSocketError("send timed out");
        error = done.get();
    } catch (const std::future_error&) {
        error = kClosedText;
    }
    if (!error.empty()) throw WebSocketError(error);
}

// Does not wait: it throws if the connection is not open now, but a write that fails later is not
// reported to this caller.
void WebSocket::send_later(std::string text) {
    auto w = std::make_shared<PendingWrite>(std::move(text));
    std::lock_guard lk(impl_->mutex);
    if (impl_->state != Impl::State::open) throw WebSocketError(kClosedText);
    asio::post(impl_->ioc, [impl = impl_.get(), w] { impl->session->enqueue(w); });
}

// Blocks until the connection has ended and on_close has been delivered. Callbacks run on this
// thread, so one may call send() and wait, as the I/O thread does the writing.
void WebSocket::run() {
    Impl& impl = *impl_;
    {
        std::lock_guard lk(impl.mutex);
        if (impl.ran) throw std::logic_error("WebSocket::run may be called only once");
        impl.ran = true;
    }
    // A throwing callback does not end the event loop. Its text goes to on_error, which is itself
    // guarded, and a failure without text is only logged.
    const auto deliver = [&](const std::function<void()>& call) {
        const std::exception_ptr failure = bg::failure_of(call);
        if (!failure) return;
        const std::optional<std::string> text = bg::what_of(failure);
        if (!text) log_error("WebSocket 回调异常");
        else if (impl.handlers.on_error)
            bg::run_guarded(
                "WebSocket 回调异常: ", [&] { impl.handlers.on_error(*text); }, "WebSocket 回调异常");
    };

    // Refusals before any I/O: a malformed address, plain text to a host that
    // is not this machine, header values that would split the request.
    std::string refusal;
    std::optional<WebSocketUrl> url = parse_websocket_url(impl.options.url, &refusal);
    if (url && !connection_allowed(*url, &refusal)) url.reset();
    for (const auto& [name, value] : impl.options.headers)
        if (url && (name.empty() || has_line_break(name) || has_line_break(value))) {
            refusal = "invalid handshake header " + name;
            url.reset();
        }
    std::unique_ptr<asio::ssl::context> tls;
    if (url && url->secure) {
        tls = make_verified_tls_context(&refusal);
        if (!tls) url.reset();
    }
    // A refusal gives on_error and then on_close; a close() made before the start gives on_close
    // alone. Neither starts the I/O thread.
    if (!url || impl.close_requested.load()) {
        if (!url && impl.handlers.on_error) deliver([&] { impl.handlers.on_error(refusal); });
        impl.set_state(Impl::State::closed);
        if (impl.handlers.on_close) deliver([&] { impl.handlers.on_close(std::nullopt, std::nullopt); });
        return;
    }
    if (url->secure) impl.session = std::make_unique<Session<SecureWs>>(impl, *url, std::move(tls));
    else impl.session = std::make_unique<Session<PlainWs>>(impl, *url, nullptr);
    // Set only after session is assigned, because from here on close() may post work that uses it.
    // Such work waits in the loop until the I/O thread runs it.
    impl.set_state(Impl::State::connecting);

    // The I/O side's own failure is logged; the finish below runs in any
    // case (the callbacks must always see the end), under the same ladder.
    std::thread io = bg::start_thread(
        impl.options.io_thread_name,
        [&impl] {
            bg::run_guarded(
                kIoFailurePrefix,
                [&impl] {
                    impl.session->start();
                    impl.ioc.run();
                },
                kIoFailureUnknown);
            impl.session->finish_if_needed();
            // Sends posted just before the end are settled ("already closed")
            // rather than left waiting; once the state is closed nothing new
            // is posted.
            impl.ioc.restart();
            impl.ioc.poll();
        },
        kIoFailurePrefix, kIoFailureUnknown);

    for (;;) {
        Event ev;
        {
            // The lock covers only taking the event. It is released before the callback, which may
            // itself call send() or close() and so need the same mutex.
            std::unique_lock lk(impl.mutex);
            impl.events_cv.wait(lk, [&] { return !impl.events.empty(); });
            ev = std::move(impl.events.front());
            impl.events.pop_front();
            if (ev.kind == Event::message) {
                // The bytes leave the count before the callback runs, so a message being handled
                // no longer holds back reading.
                impl.queued_bytes -= ev.text.size();
                if (impl.read_paused && impl.queued_bytes <= impl.options.max_queued_bytes / 2) {
                    impl.read_paused = false;
                    if (impl.state == Impl::State::open || impl.state == Impl::State::closing)
                        asio::post(impl.ioc, [s = impl.session.get()] { s->resume_read(); });
                }
            }
        }
        switch (ev.kind) {
            case Event::open:
                if (impl.handlers.on_open) deliver([&] { impl.handlers.on_open(); });
                break;
            case Event::message:
                if (impl.handlers.on_message) deliver([&] { impl.handlers.on_message(ev.text); });
                break;
            case Event::error:
                if (impl.handlers.on_error) deliver([&] { impl.handlers.on_error(ev.text); });
                break;
            case Event::closed: break;
        }
        if (ev.kind == Event::closed) {
            // Joining first means no I/O work is running and the posted sends have been settled by
            // the time on_close is called.
            io.join();
            if (impl.handlers.on_close) deliver([&] { impl.handlers.on_close(ev.code, ev.reason); });
            return;
        }
    }
}

}  // namespace sh::net
