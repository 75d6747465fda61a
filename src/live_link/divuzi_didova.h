#pragma once
// DivuziDidova: the live messaging client of one seller account. It keeps the
// account connected to the marketplace's IM gateway (token, connection,
// registration, sync, heartbeat with watchdog, token watch, reconnect
// back-off and the wait after a credential failure), acknowledges and
// decodes every push, hands trade reminders to the account's order receiver
// (the shipper) and buyers' chat messages to the automatic reply.
//
// Threads: the connection loop and every connection callback run on
// "xianyu-ws"; each open connection has one keep-alive thread that ends with
// it; trade reminders are handled on one serial worker per account, in
// arrival order, so the connection keeps reading, acknowledging and stamping
// while an order is shipped. A stopped account takes up no further
// reminder: each one still queued goes back to the receiver
// (on_order_dropped), while the one being handled runs to its end. The
// host's threads call start, ensure_started, stop and apply_cookie; every
// attribute they share with "xianyu-ws" is an atomic or guarded.
//
// Work is made for one seller: each connection belongs to the user id the
// loop held when it began the turn, and the replies and trade reminders of
// its messages are made for that seller. When the client's cookie turns into
// another seller's login (apply_cookie), nothing made for the old one goes
// out under the new: an AI answer is dropped with a log line, a reminder
// still queued goes back to the receiver (on_order_dropped) instead of being
// handled, and a send made for one seller (a reply, or one the receiver makes
// while it handles a reminder) goes out only on a connection of that seller.
//
// Other deliverables reach the client through ports::ChatPort only. Once its
// loop has started, the client is registered with the exit registry
// (base/background.h): the exit stops its loop, its order worker and its AI
// pool, and waits for them against the exit's deadline.
//
// Files: divuzi_didova_lifecycle.cpp (construction, label, start, stop,
// cookie change), divuzi_didova_loop.cpp (the connection loop and its
// waits), divuzi_didova_connection.cpp (open, close, error, keep-alive),
// divuzi_didova_push.cpp (received frames and their dispatch),
// divuzi_didova_replies.cpp (buyers' items, sending, automatic replies and the
// admin dry runs).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/background.h"
#include "base/clock.h"
#include "base/json.h"
#include "host/ai_agent.h"
#include "host/config_store.h"
#include "host/runtime_state.h"
#include "host/safety_filter.h"
#include "live_link/buyer_tracking.h"
#include "live_link/chat_send.h"
#include "live_link/push_dispatch.h"
#include "live_link/reply_pipeline.h"
#include "live_link/serial_worker.h"
#include "market_apis/market_apis.h"
#include "net/websocket.h"
#include "ports/chat_port.h"
#include "ports/order_receiver.h"
#include "reply_rules/reply_rules.h"

namespace sh::live {

inline constexpr const char* kLoopThreadName = "xianyu-ws";
inline constexpr const char* kOrderThreadName = "xianyu-orders";
inline constexpr const char* kItemFailurePrefix = "消息处理失败（已隔离，不影响后续消息）: ";
// What a reminder still queued when the account stops is told to its receiver.
inline constexpr const char* kStoppedDropReason = "账号已停止，这条付款提醒没有处理";
inline constexpr double kWaitPollSeconds = 0.5;

// The host's services a client is built on. The AI agent and the safety
// filter are made by the client, in its construction order, on the store.
struct ClientServices {
    std::shared_ptr<host::ConfigStore> store;
    std::shared_ptr<host::RuntimeState> state;  // may be null: nothing is counted
    std::function<std::shared_ptr<host::AiAgent>()> make_ai;
    std::function<std::shared_ptr<host::SafetyFilter>()> make_safety;
};

class DivuziDidova : public std::enable_shared_from_this<DivuziDidova>, public ports::ChatPort, public bg::Stoppable {
public:
    // Builds the client; connects nothing, logs nothing. An empty cookie
    // takes the configuration's legacy top-level "cookie".
    DivuziDidova(ClientServices services, std::string cookie = {});
    ~DivuziDidova() override;
    DivuziDidova(const DivuziDidova&) = delete;
    DivuziDidova& operator=(const DivuziDidova&) = delete;

    // ---- host-facing operations (any thread)
    // A new "xianyu-ws" loop (after the resume step). A loop that is still
    // running is resumed instead: one client never runs two loops.
    void start();
    // Starts the client unless it has no user id or its loop runs; resumes a
    // stopped client. Concurrent calls start one loop.
    void ensure_started();
    // The loop ends at its next check, the open socket is closed, the AI pool
    // takes no new jobs. Does not wait.
    void stop();
    // New login cookies: credentials updated, then a new connection at once.
    // Failures of the cookie update or the runtime state reach the caller.
    void apply_cookie(std::string_view cookies_str);
    // The account's display name for notices. Never throws.
    std::string label() const;
    // Waits up to `seconds` (clock time), returning early on stop or forced
    // restart; clears neither.
    void wait_or_restart(double seconds) const;

    // ---- the exit registry (bg::Stoppable)
    // stop(), as the exit asks it.
    void request_stop() override;
    // Waits up to `seconds` (real time) in all for the loop to end, the order
    // worker to finish what it holds and the AI pools to fall idle.
    bool wait_stopped(double seconds) override;

    // ---- one decoded push (on "xianyu-ws"; public for tests and tools), as
    // if it came on a connection of the login held now
    void dispatch(const Json& message);
    // The automatic reply to a buyer's text message (cid may be empty).
    void auto_reply(const std::string& cid, const std::string& sender_id, const std::string& content);

    // ---- buyers and their items (on any thread)
    // The context of the item the buyer (or conversation) asks about.
    std::optional<Json> get_user_item(const std::string& user_id, const std::string& cid) const;
    std::optional<Json> get_user_item(const std::string& key) const override { return get_user_item(key, ""); }
    std::string buyer_id_of(std::string_view key) const override { return tracker_.buyer_id_of(key); }
    Json item_plan(const Json& item_id) const;
    std::string item_desc(const Json& item_id) const;
    std::string item_talk(const Json& item_id) const;

    // ---- sending (connection thread, AI workers, the shipper)
    ChatSender& chat() { return *chat_; }
    // Sent from inside a reminder's handling: only on the connection of the
    // seller the reminder came to.
    void send_text(std::string_view cid, std::string_view to_user_id, std::string_view text) override {
        chat_->send_text(cid, to_user_id, text, order_seller());
    }
    bool send_image(std::string_view cid, std::string_view to_user_id, std::string_view image) override {
        return chat_->send_image(cid, to_user_id, image, order_seller());
    }

    // ---- the automatic reply pipeline and the admin dry runs
    ReplyPipeline& replies() { return *replies_; }
    Json test_reply(std::string_view text);
    Json item_ctx(const Json& item_id) const;
    Json test_item_plan(const Json& item_id, const Json& text, bool with_ai = false);

    // ---- attributes
    const std::shared_ptr<host::ConfigStore>& store() const { return store_; }
    const std::shared_ptr<host::RuntimeState>& state() const { return state_; }
    const std::shared_ptr<rules::ReplyRules>& reply_rules() const { return reply_rules_; }
    const std::shared_ptr<host::AiAgent>& ai() const { return ai_; }
    const std::shared_ptr<host::SafetyFilter>& safety() const { return safety_; }
    const std::shared_ptr<market::MarketApis>& apis() const { return apis_; }
    BuyerTracker& tracker() { return tracker_; }
    const BuyerTracker& tracker() const { return tracker_; }

    std::string account_id() const;
    void set_account_id(std::string id);
    std::string account_name() const;
    void set_account_name(std::string name);
    std::shared_ptr<ports::OrderReceiver> shipper() const;
    void set_shipper(std::shared_ptr<ports::OrderReceiver> receiver);

    std::string cookie() const;
    void set_cookie(std::string cookie);  // the hub's write-back without reconnect
    std::string myid() const;
    std::string device_id() const;
    std::string token() const;
    double last_token_refresh() const { return last_token_refresh_.load(); }
    double last_activity() const { return last_activity_.load(); }
    bool ever_connected() const { return ever_connected_.load(); }
    bool stop_requested() const { return stop_.is_set(); }
    bool restart_requested() const { return force_restart_.is_set(); }
    // The socket of the latest connection attempt (kept after it closed);
    // null before the first.
    std::shared_ptr<net::WebSocket> current_socket() const;
    // The same with the seller (user id) whose connection it is.
    OpenSocket current_connection() const;
    // Whether a loop thread was ever started / is running now.
    bool thread_started() const;
    bool loop_alive() const;
    // Waits until every trade reminder handed over so far has been handled.
    void drain_orders() { orders_->drain(); }

private:
    struct Connection;

    // lifecycle (divuzi_didova_lifecycle.cpp)
    void resume_locked();
    void start_locked();
    void loop_thread_body();
    bool keep_looping();  // false once stopped; the loop is then marked ended
    void close_current_socket() const;
    void update_state(const Json& fields, const char* what);  // guarded
    void count_error(const std::string& text);
    void shutdown_ai_pool();
    void resume_ai_pool();
    void build_reply_path();  // divuzi_didova_replies.cpp

    // the connection loop (divuzi_didova_loop.cpp)
    void run_loop();
    // How long the turn's connection served (0 when it never did): longer
    // than the ladder's largest step starts the back-off over.
    double run_turn();
    std::vector<Json> configured_backoff();

    // one connection (divuzi_didova_connection.cpp)
    net::WebSocketHandlers handlers_for(Connection& conn);
    void on_open(Connection& conn);
    void on_close(Connection& conn, std::optional<int> code, const std::optional<std::string>& reason);
    void on_error(Connection& conn, const std::string& error);
    void start_keepalive(Connection& conn);
    // What a received frame says of the connection's registration.
    void note_registration(Connection& conn, const Json& frame);
    // The registration was taken (its answer, or the grace): connected,
    // reported back when an earlier connection served. Either thread of the
    // connection; the first outcome counts.
    void start_serving(Connection& conn);

    // received frames (divuzi_didova_push.cpp)
    void on_message(Connection& conn, const std::string& text);
    void count_message();
    // One push that came on a connection of `seller`.
    void dispatch_from(const std::string& seller, const Json& message);
    void hand_over_order(const TradeReminder& trade, const Json& message, const std::string& seller);
    // The seller of the reminder this client's order worker is handling on
    // the calling thread; none on any other thread.
    std::optional<std::string> order_seller() const;

    // construction order as the host's client builds it
    std::shared_ptr<host::ConfigStore> store_;
    std::shared_ptr<host::RuntimeState> state_;
    mutable std::mutex attr_mutex_;  // the text attributes and the shipper
    std::string account_id_, account_name_;
    std::shared_ptr<rules::ReplyRules> reply_rules_;
    std::shared_ptr<host::AiAgent> ai_;
    std::shared_ptr<host::SafetyFilter> safety_;
    std::shared_ptr<ports::OrderReceiver> shipper_;
    std::string cookie_;
    std::shared_ptr<market::MarketApis> apis_;
    std::string myid_;
    std::string device_id_;
    Event stop_;
    Event force_restart_;
    mutable std::mutex ws_mutex_;
    std::shared_ptr<net::WebSocket> ws_;
    std::string ws_seller_;  // the user id ws_'s turn began with
    std::string token_;
    std::atomic<double> last_token_refresh_{0.0};
    std::atomic<double> last_activity_{0.0};
    BuyerTracker tracker_;                // _chat_cids and _user_item
    mutable std::mutex lifecycle_mutex_;  // start/resume against the loop's exit
    bool thread_started_ = false;
    bool loop_running_ = false;
    bg::Registration exit_registration_;  // taken with the first start
    bool exit_registration_active_ = false;
    std::atomic<bool> ever_connected_{false};
    // shared: the last owner of the client may be a job on the worker itself
    std::shared_ptr<SerialWorker> orders_ = std::make_shared<SerialWorker>(kOrderThreadName, kItemFailurePrefix);
    std::unique_ptr<ChatSender> chat_;
    // Last, so it goes first: its AI workers reach the members above.
    std::unique_ptr<ReplyPipeline> replies_;
};

// The module's exit hook: bg::stop_all, which stops every client of the
// process (and all other registered background work) and waits up to
// `wait_seconds` (real time) for them.
void stop_all_clients(double wait_seconds);

}  // namespace sh::live
