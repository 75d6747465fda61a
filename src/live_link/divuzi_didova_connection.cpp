// DivuziDidova: the life of one open connection: open (registration, replay
// window, keep-alive), close, error, and the keep-alive's chores.
#include <algorithm>

#include "base/lenient.h"
#include "base/log.h"
#include "host/config_store.h"
#include "host/notifier.h"
#include "live_link/connection_settings.h"
#include "live_link/divuzi_didova_connection.h"
#include "live_link/im_protocol.h"
#include "live_link/notice_texts.h"
#include "proto_utils/identifiers.h"

namespace sh::live {

namespace {

// section "advanced", key → seconds; a value that cannot serve (not a
// number, not above zero) or a failing store gives the default, so a bad
// setting never closes every connection at once.
double advanced_seconds(host::ConfigStore& store, const char* key, double default_value) {
    try {
        const Json section = store.section("advanced");
        if (!section.is_object()) return default_value;
        auto it = section.find(key);
        if (it == section.end()) return default_value;
        if (auto v = positive_seconds(*it)) return *v;
        log_warning("配置 advanced.{} 无效，使用默认值 {}", key, default_value);
    } catch (const std::exception& e) {
        log_warning("读取配置 advanced.{} 失败，使用默认值 {}: {}", key, default_value, host::shown_error(e));
    }
    return default_value;
}

}  // namespace

net::WebSocketHandlers DivuziDidova::handlers_for(Connection& conn) {
    // The callbacks run only inside conn.ws->run(), while the loop holds both
    // the client and conn.
    net::WebSocketHandlers h;
    h.on_open = [this, &conn] { on_open(conn); };
    h.on_message = [this, &conn](const std::string& text) { on_message(conn, text); };
    h.on_close = [this, &conn](std::optional<int> code, std::optional<std::string> reason) {
        on_close(conn, code, reason);
    };
    h.on_error = [this, &conn](const std::string& error) { on_error(conn, error); };
    return h;
}

void DivuziDidova::on_open(Connection& conn) {
    log_success("WebSocket 已连接，发送注册包...");
    // "connected" and the reconnect notice wait for the service to take the
    // registration (note_registration, or the grace): a refused one is no
    // connection.
    conn.reg_mid = proto::generate_mid();
    // Not caught: a registration that cannot go out ends the open here, and
    // the connection runs without replay window and keep-alive.
    conn.ws->send(registration_frame(token(), device_id(), conn.reg_mid));

    const Json replay = [&] {
        const Json section = store_->section("reply");
        auto it = section.is_object() ? section.find("replay_window_seconds") : section.end();
        return section.is_object() && it != section.end() ? *it : Json(120);
    }();
    reply_rules_->open_replay_window(replay);
    log_info("{}", replay_window_log(replay));

    start_keepalive(conn);
}

void DivuziDidova::start_keepalive(Connection& conn) {
    KeepaliveTimings timings;
    timings.heartbeat_interval = advanced_seconds(*store_, "heartbeat_interval", kDefaultHeartbeatSeconds);
    timings.token_refresh_minutes = advanced_seconds(*store_, "token_refresh_minutes", kDefaultTokenRefreshMinutes);

    std::weak_ptr<net::WebSocket> weak_ws = conn.ws;
    KeepaliveActions a;
    a.send_sync = [weak_ws] {
        auto ws = weak_ws.lock();
        if (!ws) throw net::WebSocketError("Connection is already closed.");
        ws->send(sync_frame(now_ms()));
    };
    a.send_heartbeat = [weak_ws] {
        auto ws = weak_ws.lock();
        if (!ws) throw net::WebSocketError("Connection is already closed.");
        ws->send(heartbeat_frame());
    };
    a.close_silent = [weak_ws] {
        if (auto ws = weak_ws.lock()) ws->close();
    };
    a.refresh_token = [this] {
        force_restart_.set();
        close_current_socket();
    };
    // The server was heard from when any frame arrived: the socket's own stamp
    // moves even while a callback works, the callback's stamp carries over
    // from earlier connections.
    a.last_activity = [this, weak_ws] {
        const auto ws = weak_ws.lock();
        return std::max(last_activity_.load(), ws ? ws->last_received() : 0.0);
    };
    a.token_fetched_at = [this] { return last_token_refresh_.load(); };
    a.stopped = [this] { return stop_.is_set(); };
    a.restart_requested = [this] { return force_restart_.is_set(); };
    // A service that never answers the registration but refuses nothing for
    // one interval is taken to serve.
    timings.registration_grace = timings.heartbeat_interval;
    a.registration_grace = [this, &conn] {
        if (conn.ws->is_open()) start_serving(conn);
    };

    conn.keepalive = std::make_unique<ConnectionKeepalive>(timings, std::move(a));
    conn.keepalive->start();
}

void DivuziDidova::note_registration(Connection& conn, const Json& frame) {
    if (conn.registration.load() != Connection::Registration::pending) return;
    const RegistrationVerdict verdict = registration_verdict(frame, conn.reg_mid);
    if (verdict.kind == RegistrationVerdict::Kind::accepted) {
        start_serving(conn);
    } else if (verdict.kind == RegistrationVerdict::Kind::refused && conn.settle(Connection::Registration::refused)) {
        // Deaf until the token refresh otherwise: close, and the loop comes
        // back one step further up the back-off with a fresh token.
        log_warning("IM 注册被拒绝（code={}），关闭连接，稍后换新 token 重连", lenient::host_text(verdict.code));
        update_state(Json{{"connected", false}}, "connected");
        conn.ws->close();
    }
}

void DivuziDidova::start_serving(Connection& conn) {
    if (!conn.settle(Connection::Registration::serving)) return;
    update_state(Json{{"connected", true}}, "connected");
    if (ever_connected_.load()) {
        const std::string who = label();
        host::notify_guarded("reconnect_ok", [&](host::Notifier& n) { n.reconnect_ok(who); });
    }
    ever_connected_.store(true);
}

void DivuziDidova::on_close(Connection& conn, std::optional<int> code, const std::optional<std::string>& reason) {
    conn.end_keepalive();
    update_state(Json{{"connected", false}}, "connected");
    log_info("{}", close_log(code, reason));
    if (!stop_.is_set() && !force_restart_.is_set()) {
        const std::string who = label(), text = offline_notice(code);
        host::notify_guarded("offline", [&](host::Notifier& n) { n.offline(who, text); });
    }
}

void DivuziDidova::on_error(Connection&, const std::string& error) { log_warning("WebSocket 错误: {}", error); }

}  // namespace sh::live
