#pragma once
// VerifyDesk: one browser-assisted verification at a time. start() checks
// and launches the worker "verify-desk" (the run, verify_run.cpp) and returns
// at once; the host polls status() and may cancel().
//
// Threads: status, start, cancel, set and kill_browser may be called from any
// thread at once. The status record has a lock of its own, held only for a
// merge or a copy; one start guard serialises start's checks and launch; the
// browser handle is taken in one exchange, so of two concurrent kill_browser
// calls one ends the browser. The worker is detached and shares the desk's
// state, so it may outlive the desk object; the interpreter-exit registry
// cancels a run and ends its browser.
#include <memory>
#include <string>

#include "base/json.h"
#include "verify_desk/desk_ports.h"

namespace sh::desk {

class BrowserEnv;

class VerifyDesk {
public:
    // hub may be null (then every start is refused as "账号不存在").
    VerifyDesk(std::shared_ptr<DeskHub> hub, std::string base_dir, BrowserEnv* env = nullptr);
    ~VerifyDesk();
    VerifyDesk(const VerifyDesk&) = delete;
    VerifyDesk& operator=(const VerifyDesk&) = delete;

    // {stage, message, account_id, started_at, finished_at, busy, edge}
    Json status() const;
    // {"ok": true, "stage": "launching"} or {"ok": false, "error": text}.
    // `lookup`, when given, finds the account instead of the hub's
    // get_account(account_id).
    Json start(const std::string& account_id, const DeskLookup& lookup = {});
    // {"ok": true}
    Json cancel();
    // Merges stage, message (the stage's default when empty) and `fields`.
    void set(const std::string& stage, const std::string& message = "", const Json& fields = Json::object());
    void kill_browser();
    void fail_notify(DeskAccount& ctx, const std::string& detail);
    // Waits up to `seconds` (real time) for the worker to end; true when none runs.
    bool wait_idle(double seconds) const;
    const std::string& base_dir() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sh::desk
