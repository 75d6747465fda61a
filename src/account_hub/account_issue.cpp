/*
 * Turns a status record into the one issue the admin page shows. classify_issue runs its tests in
 * a fixed order and the first that matches decides, so a connected account shows nothing even with
 * an old error. The helpers read members leniently, counting a missing key as false, and search
 * the error text for hint fragments.
 */
#include "account_hub/account_issue.h"

#include <stdexcept>
#include <string>

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::hub {
namespace {

Json issue(std::string_view kind, std::string_view text) {
    return Json{{"kind", std::string(kind)}, {"text", std::string(text)}};
}

bool member_true(const Json& snap, std::string_view key) {
    const Json* v = lenient::find_member(snap, key);
    return v != nullptr && lenient::is_present(*v);
}

bool holds_any(std::string_view text, const auto& hints) {
    for (std::string_view hint : hints)
        if (text.find(hint) != std::string_view::npos) return true;
    return false;
}

}  // namespace

Json classify_issue(const Json& snap, bool running) {
    if (!snap.is_object()) throw std::invalid_argument("classify_issue needs a status record (a map)");
    if (member_true(snap, "connected")) return issue("", "");
    const Json* raw = lenient::find_member(snap, "last_error");
    const std::string error = raw != nullptr ? lenient::trimmed_text_or_empty(*raw) : std::string();
    if (member_true(snap, "need_relogin")) return issue("cookie", error.empty() ? RELOGIN_TEXT : error);
    // a suspended account shows no issue, whatever it last failed with
    if (!running) return issue("", "");
    // Risk comes before the login hints: a running account's "RGV587 token" holds fragments of
    // both lists and is reported as "risk".
    if (holds_any(error, RISK_HINTS)) return issue("risk", error);
    if (!error.empty() && holds_any(py_lower(error), COOKIE_HINTS)) return issue("cookie", error);
    if (!error.empty()) return issue("conn", error);
    return issue("", "");
}

}  // namespace sh::hub
