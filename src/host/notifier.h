#pragma once
// The host's notifier: notices to the user, labelled with the account's
// display name. One module for the whole process. A notice is never worth a
// failure: callers guard every call (`notify_guarded`), so a raising notifier
// costs only that notice.
//
// Threads: called at once from every account's threads; the installed
// notifier is read and replaced under a lock of its own and called outside
// it. Callers hold neither the GIL nor a core lock; the Python adapter takes
// the GIL for each call alone.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sh::host {

struct Notice {
    std::string kind, title, content;
    std::string level = "info";  // "info" or "warn"
    std::optional<std::string> dedupe_key;
    std::optional<std::string> account;
    // `level` goes to the host by name rather than as the fourth value, for
    // callers whose call names it.
    bool level_by_name = false;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const Notice& notice) = 0;
    virtual void item_need_rule(std::string_view label, std::string_view item_id, std::string_view title) = 0;
    virtual void ship_ok(std::string_view label, std::string_view user_id, std::string_view item_id) = 0;
    virtual void ship_manual(std::string_view label, std::string_view user_id, std::string_view item_id) = 0;
    virtual void ship_fail(std::string_view label, std::string_view text) = 0;
    virtual void ship_hold(std::string_view label, std::string_view user_id, std::string_view item_id,
                           std::string_view text) = 0;
    virtual void send_now(std::string_view text, std::string_view level) = 0;
    virtual void reconnect_ok(std::string_view label) = 0;
    virtual void offline(std::string_view label, std::string_view text) = 0;
    virtual void cookie_invalid(std::string_view label, std::string_view text) = 0;
    virtual void risk(std::string_view label, std::string_view text) = 0;
};

// The process-wide notifier. Modules install the host's adapter when they
// load; null until then (notices then go nowhere).
void set_notifier_service(std::shared_ptr<Notifier> service);
std::shared_ptr<Notifier> notifier_service();

// Runs one notice through the installed notifier, if any; a failure is
// logged as a warning and goes no further. `what` names the notice in that
// line.
void notify_guarded(const char* what, const std::function<void(Notifier&)>& call);

}  // namespace sh::host
