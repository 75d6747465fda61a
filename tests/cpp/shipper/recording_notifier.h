/*
 * Lets shipping code run against the host's notifier interface with no host behind it: ship_fail
 * stores its arguments under a mutex and the other notices are dropped. A test reads the stored
 * pairs through ship_fails(), which copies them under the same lock, so notices may arrive on
 * other threads meanwhile.
 */
#pragma once
// A notifier for the shipper's C++ tests: keeps every ship_fail notice (label
// and text) and can be told to raise, as a failing host notifier would.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/config_store.h"
#include "host/notifier.h"

namespace sh::testing {

class RecordingNotifier final : public host::Notifier {
public:
    // Atomic, so a test can flip it while another thread is inside ship_fail.
    std::atomic<bool> raise{false};

    std::vector<std::pair<std::string, std::string>> ship_fails() {
        std::lock_guard lk(mutex_);
        return ship_fails_;
    }

    void notify(const host::Notice&) override {}
    void item_need_rule(std::string_view, std::string_view, std::string_view) override {}
    void ship_ok(std::string_view, std::string_view, std::string_view) override {}
    void ship_manual(std::string_view, std::string_view, std::string_view) override {}
    // The pair is stored before the throw, so a notice that raises still shows up in ship_fails().
    void ship_fail(std::string_view label, std::string_view text) override {
        std::lock_guard lk(mutex_);
        ship_fails_.emplace_back(std::string(label), std::string(text));
        if (raise) throw host::HostError("notifier down");
    }
    void ship_hold(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void send_now(std::string_view, std::string_view) override {}
    void reconnect_ok(std::string_view) override {}
    void offline(std::string_view, std::string_view) override {}
    void cookie_invalid(std::string_view, std::string_view) override {}
    void risk(std::string_view, std::string_view) override {}

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> ship_fails_;
};

}  // namespace sh::testing
