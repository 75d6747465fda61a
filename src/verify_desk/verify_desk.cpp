#include "verify_desk/verify_desk.h"

#include <chrono>

#include "base/log.h"
#include "host/notifier.h"
#include "verify_desk/desk_constants.h"
#include "verify_desk/desk_state.h"

namespace sh::desk {

void VerifyDesk::State::set(const std::string& stage, const std::string& message, const Json& fields) {
    std::lock_guard lk(mutex);
    st["stage"] = stage;
    st["message"] = message.empty() ? stage_default(stage) : message;
    if (fields.is_object())
        for (const auto& [key, value] : fields.items()) st[key] = value;
}

void VerifyDesk::State::kill_browser() {
    std::unique_ptr<BrowserProcess> taken;
    {
        std::lock_guard lk(proc_mutex);
        taken = std::move(proc);
    }
    if (taken) env->end_tree(*taken);
}

void VerifyDesk::State::fail_notify(DeskAccount& ctx, const std::string& detail) {
    const std::string label = ctx.label();
    if (auto n = host::notifier_service()) n->risk(label, "自动处理未成功：" + detail);
}

void VerifyDesk::State::worker_done() {
    std::lock_guard lk(busy_mutex);
    busy = false;
    busy_cv.notify_all();
}

bool VerifyDesk::State::wait_idle(double seconds) const {
    std::unique_lock lk(busy_mutex);
    return busy_cv.wait_for(lk, std::chrono::duration<double>(seconds > 0 ? seconds : 0), [&] { return !busy; });
}

bool VerifyDesk::State::wait_stopped(double seconds) {
    kill_browser();
    return wait_idle(seconds);
}

VerifyDesk::VerifyDesk(std::shared_ptr<DeskHub> hub, std::string base_dir, BrowserEnv* env)
    : state_(std::make_shared<State>()) {
    state_->hub = std::move(hub);
    state_->base_dir = std::move(base_dir);
    state_->env = env ? env : BrowserEnv::Default();
    state_->st = Json::object();
    state_->st["stage"] = "idle";
    state_->st["message"] = "未开始";
    state_->st["account_id"] = "";
    state_->st["started_at"] = 0.0;
    state_->st["finished_at"] = 0.0;
    state_->registration = bg::register_stoppable(state_);
}

// A running worker keeps the shared state; only the exit registration goes
// with the desk, so stop_all no longer reaches a run of a dropped desk - the
// run still ends by itself within its time limit.
VerifyDesk::~VerifyDesk() = default;

const std::string& VerifyDesk::base_dir() const { return state_->base_dir; }

Json VerifyDesk::status() const {
    Json out;
    {
        std::lock_guard lk(state_->mutex);
        out = state_->st;
    }
    {
        std::lock_guard lk(state_->busy_mutex);
        out["busy"] = state_->busy;
    }
    out["edge"] = !state_->env->find_edge().empty();
    return out;
}

Json VerifyDesk::start(const std::string& account_id, const DeskLookup& lookup) {
    const auto refuse = [](const std::string& text) {
        Json r = Json::object();
        r["ok"] = false;
        r["error"] = text;
        return r;
    };
    // Two starts at once must not both pass the busy check: one guard
    // around the checks and the launch.
    std::lock_guard guard(state_->start_mutex);
    {
        std::lock_guard lk(state_->busy_mutex);
        if (state_->busy) return refuse(kBusyText);
    }
    const std::string edge = state_->env->find_edge();
    if (edge.empty()) return refuse(ERR_NO_EDGE);
    std::shared_ptr<DeskAccount> ctx;
    if (state_->hub) ctx = lookup ? lookup() : state_->hub->get_account(account_id);
    if (!ctx) return refuse(kNoAccountText);
    state_->cancel_event.clear();
    Json fields = Json::object();
    fields["account_id"] = account_id;
    fields["started_at"] = clock::wall();
    fields["finished_at"] = 0.0;
    state_->set("launching", "", fields);
    {
        std::lock_guard lk(state_->busy_mutex);
        state_->busy = true;
    }
    try {
        std::thread worker = bg::start_thread(
            "verify-desk",
            [s = state_, edge, ctx] {
                bg::run_guarded("[风控处理] 异常: ", [&] { s->run(edge, ctx); });
                s->worker_done();
            },
            "[风控处理] 异常: ");
        worker.detach();
    } catch (...) {
        state_->worker_done();
        throw;
    }
    Json r = Json::object();
    r["ok"] = true;
    r["stage"] = "launching";
    return r;
}

Json VerifyDesk::cancel() {
    state_->cancel_event.set();
    state_->kill_browser();
    state_->set("cancelled");
    Json r = Json::object();
    r["ok"] = true;
    return r;
}

void VerifyDesk::set(const std::string& stage, const std::string& message, const Json& fields) {
    state_->set(stage, message, fields);
}

void VerifyDesk::kill_browser() { state_->kill_browser(); }

void VerifyDesk::fail_notify(DeskAccount& ctx, const std::string& detail) { state_->fail_notify(ctx, detail); }

bool VerifyDesk::wait_idle(double seconds) const { return state_->wait_idle(seconds); }

}  // namespace sh::desk
