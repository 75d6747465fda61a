/*
 * Runs one QR login at a time on a detached worker and keeps the record that status() reports.
 * start() stops the previous session, resets the record, launches a worker and makes its Session
 * current; the worker writes back through Shared::set. Manager and worker both hold the Shared
 * object, whose one lock guards the record, the current session and the callback. Cancelling or
 * destroying only sets a stop token, so the worker ends later by itself.
 */
#include "scan_login/qr_login_manager.h"

#include <mutex>

#include "base/clock.h"
#include "scan_login/login_constants.h"
#include "scan_login/qr_login_flow.h"

namespace sh::scan {

// The events run in opposite directions: the manager sets stop, the worker sets done. A fresh pair
// per start() keeps an old token from touching the next session.
struct QRLoginManager::Session {
    Event stop;  // this session's own stop token
    Event done;  // the worker has ended
};

struct QRLoginManager::Shared final : bg::Stoppable {
    explicit Shared(SuccessCallback cb) : on_success(std::move(cb)) {}

    SuccessCallback on_success;  // guarded by lock
    mutable std::mutex lock;     // guards state, current and on_success
    Json state = {{"status", "idle"}, {"message", ""}, {"qr_image", ""}, {"user_id", ""}, {"created", 0.0}};
    std::shared_ptr<Session> current;

    // _set: the check of the session's token and the merge happen under the
    // one lock, so a stopped session's writes never land.
    void set(const Session& session, const Json& fields) {
        std::lock_guard lk(lock);
        if (session.stop.is_set()) return;
        for (const auto& [key, value] : fields.items()) state[key] = value;
    }

    // The returned pointer keeps the session alive, so callers can wait on its events without the
    // lock even if start() replaces it meanwhile.
    std::shared_ptr<Session> current_session() const {
        std::lock_guard lk(lock);
        return current;
    }

    void request_stop() override {
        if (auto session = current_session()) session->stop.set();
    }

    bool wait_stopped(double seconds) override {
        auto session = current_session();
        return !session || session->done.wait_for(seconds * clock::time_scale());
    }
};

QRLoginManager::QRLoginManager(SuccessCallback on_success)
    : shared_(std::make_shared<Shared>(std::move(on_success))), registration_(bg::register_stoppable(shared_)) {}

QRLoginManager::~QRLoginManager() { shared_->request_stop(); }

Json QRLoginManager::start() {
    std::lock_guard lk(shared_->lock);
    if (shared_->current) {
        // The token is set under the lock that Shared::set checks it under, so no write of the old
        // session can land in the record reset below.
        shared_->current->stop.set();
        shared_->current->done.wait_for(kReplaceWaitSeconds);  // a worker still running after it ends by itself
    }
    shared_->state = {{"status", std::string(kStarting)},
                      {"message", std::string(kMsgGenerating)},
                      {"qr_image", ""},
                      {"user_id", ""},
                      {"created", clock::wall()}};
    auto session = std::make_shared<Session>();
    auto shared = shared_;
    std::thread worker = bg::start_thread(
        "qr-login",
        [shared, session] {
            // A destructor sets done on every way out of the worker body, an exception included,
            // so waiters are released.
            struct MarkDone {
                Session& s;
                ~MarkDone() { s.done.set(); }
            } mark{*session};
            auto call_host = [shared](const std::string& cookie_text, const std::string& user_id) {
                SuccessCallback callback;
                {
                    std::lock_guard lk(shared->lock);
                    // Copied under the lock but called outside it: the callback may call the
                    // manager again without deadlocking on this non-recursive mutex.
                    callback = shared->on_success;
                }
                if (callback) callback(cookie_text, user_id);
            };
            run_qr_login(LoginRun{session->stop, [&](Json fields) { shared->set(*session, fields); }, call_host});
        },
        std::string(kMsgFailedPrefix));
    worker.detach();
    // The lock is still held, so a worker already running cannot write before its session is
    // current.
    shared_->current = std::move(session);
    return {{"ok", true}};
}

void QRLoginManager::cancel() {
    std::lock_guard lk(shared_->lock);
    // After this, set() would drop the text below, so it is written straight into the record.
    if (shared_->current) shared_->current->stop.set();
    shared_->state["status"] = std::string(kIdle);
    shared_->state["message"] = std::string(kMsgCancelled);
    shared_->state["qr_image"] = "";
}

Json QRLoginManager::status() const {
    Json copy;
    {
        std::lock_guard lk(shared_->lock);
        copy = shared_->state;
    }
    const double created = copy.contains("created") && copy["created"].is_number() ? copy["created"].get<double>() : 0;
    if (copy["status"] == kWaiting && clock::wall() - created > SESSION_TTL) {
        copy["status"] = std::string(kExpired);
        copy["message"] = std::string(kMsgExpired);
        copy["qr_image"] = "";
    }
    copy.erase("created");
    return copy;
}

void QRLoginManager::set(const Json& fields) {
    std::lock_guard lk(shared_->lock);
    if (shared_->current && shared_->current->stop.is_set()) return;
    for (const auto& [key, value] : fields.items()) shared_->state[key] = value;
}

QRLoginManager::SuccessCallback QRLoginManager::on_success() const {
    std::lock_guard lk(shared_->lock);
    return shared_->on_success;
}

void QRLoginManager::set_on_success(SuccessCallback on_success) {
    {
        std::lock_guard lk(shared_->lock);
        std::swap(shared_->on_success, on_success);
    }
    // the replaced callback is let go here, outside the lock
}

bool QRLoginManager::wait_idle(double seconds) const { return shared_->wait_stopped(seconds); }

}  // namespace sh::scan
