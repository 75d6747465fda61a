#pragma once
// One connection attempt of a DivuziDidova: its socket and the keep-alive
// thread that belongs to it. Lives on "xianyu-ws" for one turn of the loop.
#include <memory>

#include "live_link/connection_keepalive.h"
#include "live_link/divuzi_didova.h"

namespace sh::live {

struct DivuziDidova::Connection {
    std::shared_ptr<net::WebSocket> ws;
    std::unique_ptr<ConnectionKeepalive> keepalive;  // from the open on
    // The registration's mid, and what became of it. Serving: the
    // registration was accepted (or, left unanswered, another frame came);
    // only then does the account count as connected. Refused: the service
    // said no; the connection is being closed.
    std::string reg_mid;
    bool serving = false;
    bool refused = false;

    // The connection has ended: its periodic work stops with it.
    void end_keepalive() {
        if (keepalive) keepalive->end();
    }
};

}  // namespace sh::live
