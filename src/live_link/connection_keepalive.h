#pragma once
// The periodic work of one open IM connection, on one thread that belongs to
// that connection and ends with it: the sync request shortly after the open,
// the end of the registration's grace, the heartbeat with its watchdog, and
// the token watch. Reconnects therefore
// never leave threads of earlier connections behind.
//
// What each chore does to the client goes through the actions, so the
// schedule stands on its own.
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace sh::live {

inline constexpr const char* kKeepaliveThreadName = "ws-keepalive";

struct KeepaliveTimings {
    double sync_delay = 1;              // seconds after the open
    double heartbeat_interval = 15;     // seconds; the watchdog allows four of them
    double token_check_interval = 30;   // seconds between token checks
    double token_refresh_minutes = 55;  // a token older than this is renewed
    double registration_grace = 15;     // seconds after the open; infinity: none
};

struct KeepaliveActions {
    std::function<void()> send_sync;           // throws when the frame cannot go out
    std::function<void()> send_heartbeat;      // throws when the frame cannot go out
    std::function<void()> close_silent;        // the watchdog's close of this connection
    std::function<void()> refresh_token;       // ask for a forced restart and close
    std::function<void()> registration_grace;  // once, when the grace has passed (before that moment's heartbeat)
    std::function<double()> last_activity;     // epoch seconds of the last frame heard
    std::function<double()> token_fetched_at;  // epoch seconds
    std::function<bool()> stopped;             // the client is being stopped
    std::function<bool()> restart_requested;   // a forced restart is under way
};

class ConnectionKeepalive {
public:
    ConnectionKeepalive(KeepaliveTimings timings, KeepaliveActions actions);
    ~ConnectionKeepalive();  // end()
    ConnectionKeepalive(const ConnectionKeepalive&) = delete;
    ConnectionKeepalive& operator=(const ConnectionKeepalive&) = delete;

    void start();
    // The connection has ended: the thread stops waiting at once; returns
    // when it has finished. From any thread but the keepalive's own.
    void end();

private:
    void loop();

    const KeepaliveTimings timings_;
    const KeepaliveActions actions_;
    Event ended_;
    std::mutex thread_mutex_;
    std::thread thread_;
};

}  // namespace sh::live
