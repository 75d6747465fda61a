// DivuziDidova: the connection loop on "xianyu-ws": token, connection, and
// after its end a new turn at once (forced restart), after the back-off, after
// the credential wait, or the end of the thread (stop).
#include <cxxabi.h>

#include "base/log.h"
#include "host/config_store.h"
#include "host/notifier.h"
#include "live_link/connection_settings.h"
#include "live_link/divuzi_didova.h"
#include "live_link/divuzi_didova_connection.h"
#include "live_link/im_protocol.h"
#include "live_link/notice_texts.h"

namespace sh::live {

std::vector<Json> DivuziDidova::configured_backoff() {
    try {
        return reconnect_backoff(store_->section("advanced"));
    } catch (const std::exception& e) {
        log_warning("读取重连退避配置失败，使用默认值: {}", host::shown_error(e));
        return reconnect_backoff(Json::object());
    }
}

void DivuziDidova::run_loop() {
    // Read once per thread: later edits apply at the thread's next start.
    Backoff backoff(configured_backoff());
    while (keep_looping()) {
        // A forced restart starts the ladder over, whether it ended the last
        // turn or the wait after it (a cookie change a moment after a
        // refusal): which of the two it lands in is a matter of milliseconds,
        // and the next wait must not depend on that.
        if (force_restart_.is_set()) backoff.reset();
        force_restart_.clear();
        double served = 0;
        try {
            served = run_turn();
        } catch (const ports::CookieInvalidError& e) {
            count_error(e.what());
            log_error("{}", cookie_invalid_log(e.what()));
            const std::string text = cookie_invalid_notice(e.what());
            host::notify_guarded("cookie_invalid", [&](host::Notifier& n) { n.cookie_invalid(label(), text); });
            wait_or_restart(kCredentialWaitSeconds);
            continue;  // no back-off step: the index stays
        } catch (const ports::RiskControlError& e) {
            count_error(e.what());
            log_error("{}", risk_log(e.what()));
            const std::string text = risk_notice(e.what());
            host::notify_guarded("risk", [&](host::Notifier& n) { n.risk(label(), text); });
            wait_or_restart(kCredentialWaitSeconds);
            continue;
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& e) {
            count_error(e.what());
            log_error("连接异常: {}", e.what());
        }
        if (stop_.is_set()) continue;  // keep_looping ends the thread
        // Only a connection that served longer than the ladder's largest
        // step starts it over: a service that takes the login and drops it
        // at once (the account in use elsewhere) is climbed like a refusal,
        // so the token API is not asked every few seconds.
        if (served > backoff.largest()) backoff.reset();
        if (force_restart_.is_set()) continue;  // at once; the next turn resets the ladder
        const Json& delay = backoff.next();
        log_info("{}", backoff_log(delay));
        wait_or_restart(seconds_of(delay));
    }
}

double DivuziDidova::run_turn() {
    // Read before the token: apply_cookie changes the id before it raises the
    // forced restart, so a change after this read ends the turn.
    const std::string seller = myid();
    const std::string token = apis_->get_token(device_id());
    {
        std::lock_guard lk(attr_mutex_);
        token_ = token;
    }
    last_token_refresh_.store(clock::wall());
    // A stop or cookie change during the token request: this turn's
    // connection would be stale at birth.
    if (stop_.is_set() || force_restart_.is_set()) return 0;

    log_info("开始建立 WebSocket 连接...");
    Connection conn;
    conn.seller = seller;
    net::WebSocketOptions options;
    options.url = ws_url();
    options.io_thread_name = "xianyu-ws-io";
    conn.ws = net::WebSocket::create(std::move(options), handlers_for(conn));
    {
        std::lock_guard lk(ws_mutex_);
        ws_ = conn.ws;
        ws_seller_ = seller;
    }
    // stop and apply_cookie close whatever _ws holds; one that came between
    // the check above and the store closed the previous socket instead.
    if (stop_.is_set() || force_restart_.is_set()) conn.ws->close();

    // The socket goes with its turn, however the turn ends: one kept in _ws
    // after it closed would keep its resolver's thread alive until the next
    // turn, or for good once the client is stopped.
    struct EndTurn {
        DivuziDidova& client;
        Connection& c;
        ~EndTurn() {
            c.end_keepalive();
            std::lock_guard lk(client.ws_mutex_);
            if (client.ws_ != c.ws) return;
            client.ws_.reset();
            client.ws_seller_.clear();
        }
    } end_turn{*this, conn};
    conn.ws->run();
    conn.end_keepalive();
    log_info("WebSocket 连接已断开");
    return conn.served_seconds();
}

}  // namespace sh::live
