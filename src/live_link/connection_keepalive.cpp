/*
 * Runs a connection's timed chores from one loop that keeps a deadline for each and sleeps until
 * the nearest. A chore that is finished gets an infinite deadline, and the loop returns once no
 * finite one is left. The sleep is a wait on an event that end() sets, so closing the connection
 * cuts it short.
 */
#include "live_link/connection_keepalive.h"

#include <algorithm>
#include <limits>

#include "base/background.h"
#include "base/log.h"

namespace sh::live {

ConnectionKeepalive::ConnectionKeepalive(KeepaliveTimings timings, KeepaliveActions actions)
    : timings_(timings), actions_(std::move(actions)) {}

ConnectionKeepalive::~ConnectionKeepalive() { end(); }

void ConnectionKeepalive::start() {
    std::lock_guard lk(thread_mutex_);
    if (thread_.joinable()) return;
    thread_ = bg::start_thread(
        kKeepaliveThreadName, [this] { loop(); }, "连接保活线程异常: ", "连接保活线程异常");
}

// The event is set before the join, or the join could wait for a whole sleep. It is not reset
// here, so a later start() would give a loop that quits at its first wait.
void ConnectionKeepalive::end() {
    ended_.set();
    std::lock_guard lk(thread_mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) bg::join(thread_);
}

void ConnectionKeepalive::loop() {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    const double t0 = clock::monotonic();
    double next_sync = t0 + timings_.sync_delay;
    double grace_end = actions_.registration_grace ? t0 + timings_.registration_grace : kNever;
    double next_heartbeat = t0 + timings_.heartbeat_interval;
    double next_token_check = t0 + timings_.token_check_interval;

    while (next_sync < kNever || grace_end < kNever || next_heartbeat < kNever || next_token_check < kNever) {
        const double due = std::min({next_sync, grace_end, next_heartbeat, next_token_check});
        // With the default timings the first wake is at 1 second for the sync, the next at 15 for
        // the grace and the first heartbeat.
        if (ended_.wait_for(std::max(0.0, due - clock::monotonic()))) return;
        const double now = clock::monotonic();

        if (grace_end <= now) {
            grace_end = kNever;
            try {
                actions_.registration_grace();
            } catch (const std::exception& e) {
                log_warning("连接保活任务异常: {}", e.what());
            }
        }

        if (next_sync <= now) {
            next_sync = kNever;  // once, no retry
            try {
                actions_.send_sync();
                log_info("消息同步请求已发送，开始监听消息");
            } catch (const std::exception& e) {
                log_warning("发送同步请求失败: {}", e.what());
            }
        }

        if (next_heartbeat <= now) {
            // Cleared first, so a failed send or a watchdog close leaves no further heartbeat; a
            // successful one sets the next.
            next_heartbeat = kNever;
            try {
                // Wall time, because last_activity is in epoch seconds. At 15 seconds a beat, more
                // than 60 seconds of silence closes the connection instead of sending.
                if (clock::wall() - actions_.last_activity() > timings_.heartbeat_interval * 4) {
                    log_warning("超过 4 个心跳周期未收到服务端消息，强制重连");
                    actions_.close_silent();
                } else {
                    actions_.send_heartbeat();
                    log_debug("心跳已发送");
                    if (!actions_.stopped()) next_heartbeat = now + timings_.heartbeat_interval;
                }
            } catch (const std::exception&) {
                // the socket has closed: the heartbeat of this connection is over
            }
        }

        if (next_token_check <= now) {
            // Stays cleared after a refresh, a stop or a restart, since this connection is then on
            // its way out. A token within its age, 3300 seconds by default, is checked again
            // later.
            next_token_check = kNever;
            if (!actions_.stopped() && !actions_.restart_requested()) {
                if (clock::wall() - actions_.token_fetched_at() > timings_.token_refresh_minutes * 60) {
                    log_info("token 即将过期，刷新并重建连接...");
                    try {
                        actions_.refresh_token();
                    } catch (const std::exception&) {
                        // closing a socket that is already closed does no harm
                    }
                } else {
                    next_token_check = now + timings_.token_check_interval;
                }
            }
        }
    }
}

}  // namespace sh::live
