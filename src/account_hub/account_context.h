#pragma once
// AccountContext: the running side of one account slot - its identity (id,
// display name, login cookies) bound to the objects that serve it: the live
// client, the shipper and the runtime state. It starts, suspends and restarts
// the account's connection and builds the account's status record.
//
// A context the hub takes out of its table is retired: from then on start and
// restart do nothing, so a removed or merged slot can never run again (it
// would reply and ship beside the slot that replaced it). The retired flag is
// read and set under a small lifecycle mutex that start, restart and the
// retiring stop all take, so a start racing a removal either runs first and is
// then stopped, or sees the flag.
//
// A context of a hub whose process does not run the shop (another program
// holds its base directory, shop_lock.h) starts nothing: start and restart
// log why and leave the account suspended.
//
// Threads: any thread (host threads, the login and verification threads
// through the hub). `running`, `retired` and the texts are guarded; the
// lifecycle mutex is held across the client's start/stop calls, which never
// call back into the hub. Callers hold no GIL and no hub lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "account_hub/shop_lock.h"
#include "base/json.h"
#include "host/runtime_state.h"
#include "live_link/divuzi_didova.h"
#include "shipper/shipper.h"

namespace sh::hub {

class AccountContext {
public:
    AccountContext(std::string account_id, std::string name, std::shared_ptr<live::DivuziDidova> client,
                   std::shared_ptr<ship::Shipper> shipper, std::shared_ptr<host::RuntimeState> state,
                   std::string cookie = {}, std::shared_ptr<ShopLock> shop = nullptr);
    AccountContext(const AccountContext&) = delete;
    AccountContext& operator=(const AccountContext&) = delete;

    const std::string& account_id() const { return account_id_; }
    std::string name() const;
    void set_name(std::string name);
    std::string cookie() const;
    void set_cookie(std::string cookie);
    bool running() const { return running_.load(); }
    bool retired() const;

    const std::shared_ptr<live::DivuziDidova>& client() const { return client_; }
    const std::shared_ptr<ship::Shipper>& shipper() const { return shipper_; }
    const std::shared_ptr<host::RuntimeState>& state() const { return state_; }

    // The runtime state's snapshot with "account_id", "name", "running",
    // "cookie_configured" and "issue" written into it (same-named keys keep
    // their place). Failures of the snapshot reach the caller.
    Json status() const;
    // Starts or resumes the client unless it runs already; logs
    // "[账号 <name>] 已启动". Does nothing once retired, nor (with a warning)
    // while another process runs the shop.
    void start();
    // Suspends the client; logs "[账号 <name>] 已停止（挂起）".
    void stop();
    // Stop, then (with a cookie) hand the client the cookie and start it
    // again; logs "[账号 <name>] 已重启". Does nothing once retired; stops
    // only while another process runs the shop.
    void restart();
    // Marks the context retired without stopping it (an idle context the
    // hub replaced: it never ran and must never run).
    void mark_retired();

private:
    void stop_locked();
    // False, after the warning, while another process runs the shop.
    bool may_run();

    const std::string account_id_;
    const std::shared_ptr<live::DivuziDidova> client_;
    const std::shared_ptr<ship::Shipper> shipper_;
    const std::shared_ptr<host::RuntimeState> state_;
    const std::shared_ptr<ShopLock> shop_;  // null: nothing to check
    mutable std::mutex fields_mutex_;       // name_, cookie_
    std::string name_;
    std::string cookie_;
    std::atomic<bool> running_{false};
    mutable std::mutex lifecycle_mutex_;  // retired_, and the client calls of start/stop/restart
    bool retired_ = false;
};

}  // namespace sh::hub
