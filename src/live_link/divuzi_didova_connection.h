#pragma once
// One connection attempt of a DivuziDidova: its socket, the keep-alive thread
// that belongs to it, and what became of its registration. Lives on
// "xianyu-ws" for one turn of the loop; the keep-alive thread, the only other
// one that touches it, ends before the turn does.
#include <atomic>
#include <memory>
#include <string>

#include "base/clock.h"
#include "live_link/connection_keepalive.h"
#include "live_link/divuzi_didova.h"

namespace sh::live {

struct DivuziDidova::Connection {
    // Pending until the service answers the registration with code 200 (or,
    // left unanswered, a grace of one heartbeat interval passes without a
    // refusal): serving; or until it refuses: refused, the socket closing.
    // Only the move out of pending acts, so the answer and the grace never
    // both count.
    enum class Registration { pending, serving, refused };

    std::shared_ptr<net::WebSocket> ws;
    // The user id the client held when the turn began: a cookie change after
    // that ends the turn, so whatever comes on the connection is this seller's.
    std::string seller;
    std::unique_ptr<ConnectionKeepalive> keepalive;  // from the open on
    std::string reg_mid;                             // written by the open, before any frame is read
    std::atomic<Registration> registration{Registration::pending};
    std::atomic<double> serving_since{0.0};  // clock::monotonic() when it began to serve

    // Moves out of pending; false when another outcome came first.
    bool settle(Registration outcome) {
        Registration expected = Registration::pending;
        if (!registration.compare_exchange_strong(expected, outcome)) return false;
        if (outcome == Registration::serving) serving_since.store(clock::monotonic());
        return true;
    }
    // How long it has served (0 for one that never did); read once the
    // keep-alive has ended, so no settle is under way.
    double served_seconds() const {
        return registration.load() == Registration::serving ? clock::monotonic() - serving_since.load() : 0.0;
    }

    // The connection has ended: its periodic work stops with it.
    void end_keepalive() {
        if (keepalive) keepalive->end();
    }
};

}  // namespace sh::live
