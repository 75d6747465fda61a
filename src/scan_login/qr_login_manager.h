#pragma once
// QRLoginManager: one QR-code login at a time for the host.
//
// start() begins a session run by a detached worker thread "qr-login"; the
// host polls status() and may cancel(). Every session has its own stop token:
// start() sets the old session's and hands the new worker a fresh one,
// cancel() sets the current one's, and a record write of a worker whose token
// is set is dropped under the lock. A replaced worker that outlives the
// 2-second wait therefore can neither write into the new session's record nor
// call on_success (it checks its own token right before the callback).
//
// The worker shares the record with the manager through a shared_ptr, so it
// may outlive the manager safely; the manager's destruction and the
// interpreter-exit registry stop the current session.
//
// Threads: start, cancel and status may be called from any thread at once;
// none waits for the network. start holds the lock while it waits (at most
// 2 s) for the replaced worker, so a cancel or status meanwhile waits too.
// on_success runs on "qr-login" with no lock held.
#include <functional>
#include <memory>
#include <string>

#include "base/background.h"
#include "base/json.h"

namespace sh::scan {

class QRLoginManager {
public:
    using SuccessCallback = std::function<void(const std::string& cookie_text, const std::string& user_id)>;

    explicit QRLoginManager(SuccessCallback on_success);
    ~QRLoginManager();
    QRLoginManager(const QRLoginManager&) = delete;
    QRLoginManager& operator=(const QRLoginManager&) = delete;

    // Always {"ok": true}.
    Json start();
    void cancel();
    // {status, message, qr_image, user_id}: a fresh copy; a "waiting" record
    // older than SESSION_TTL is shown as "expired" (the stored one stays).
    Json status() const;
    // Merges `fields` into the record unless the current session is stopped.
    void set(const Json& fields);
    // The host's callback; a session calls the one set when its login
    // completes, so an assignment applies to a session already running.
    SuccessCallback on_success() const;
    void set_on_success(SuccessCallback on_success);

    // Waits up to `seconds` (real time) for the current session's worker to
    // end; true when there is none running. For tests and the exit hook.
    bool wait_idle(double seconds) const;

    struct Shared;
    struct Session;

private:
    std::shared_ptr<Shared> shared_;
    bg::Registration registration_;
};

}  // namespace sh::scan
