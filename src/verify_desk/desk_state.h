#pragma once
// The state a VerifyDesk shares with its worker (verify_desk.cpp,
// verify_run.cpp). Thread rules as in verify_desk.h: `mutex` guards `st`
// alone; `start_mutex` is held across start's checks and launch; `proc` is
// exchanged under `proc_mutex`, which is never held while a process is ended;
// `busy` is set by start and cleared as the worker's last act.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/background.h"
#include "base/clock.h"
#include "base/json.h"
#include "verify_desk/browser_env.h"
#include "verify_desk/desk_ports.h"
#include "verify_desk/verify_desk.h"

namespace sh::desk {

struct VerifyDesk::State final : bg::Stoppable {
    std::shared_ptr<DeskHub> hub;
    std::string base_dir;
    BrowserEnv* env = nullptr;

    mutable std::mutex mutex;
    Json st;

    std::mutex start_mutex;
    Event cancel_event;

    std::mutex proc_mutex;
    std::unique_ptr<BrowserProcess> proc;

    mutable std::mutex busy_mutex;
    mutable std::condition_variable busy_cv;
    bool busy = false;

    bg::Registration registration;

    void set(const std::string& stage, const std::string& message = "", const Json& fields = Json::object());
    void kill_browser();
    void fail_notify(DeskAccount& ctx, const std::string& detail);
    // The worker's run, in its step groups (verify_run.cpp).
    void run(const std::string& edge, const std::shared_ptr<DeskAccount>& ctx);
    struct Run;
    void prepare(Run& r);
    bool launch(Run& r);
    bool carry_login(Run& r);
    void await_login(Run& r);
    bool is_this_account(Run& r, const std::string& cookie, const std::vector<std::string>& unbs);
    void write_back(Run& r, const std::string& cookie);
    bool cancelled_now();
    // The browser this run launched has ended, by another hand than ours.
    bool browser_exited();
    void notify_quietly(DeskAccount& ctx, const std::string& detail);
    void worker_done();
    bool wait_idle(double seconds) const;

    // The exit hook: the cancel is requested at once, the browser ended
    // while the hook waits (ending it may take a moment).
    void request_stop() override { cancel_event.set(); }
    bool wait_stopped(double seconds) override;
};

}  // namespace sh::desk
