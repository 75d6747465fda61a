// app.scan_login: the description of the module's public face (docstrings,
// signatures, stub types) and the login manager's repr.
#include "py/api_table.h"
#include "scan_login/qr_login_manager.h"

namespace sh::py {

namespace {

// Each row holds a dotted name, a signature or type, and a description. The empty name stands for
// the module itself, and an empty second column is used for the module and the two classes. The
// texts for QRLoginManager and its members also appear in bind_manager.cpp, so a change of wording
// or signature belongs in both places. The helpers _set and _wait_idle have no row.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The QR-code login: one login at a time against the marketplace's passport service, run on a worker thread; "
     "the host's callback receives the new cookies."},
    {"APP_KEY", "str", "The gateway application key sent with the warm-up request."},
    {"PASSPORT", "str", "The passport service's origin."},
    {"MINI_LOGIN_URL", "str", "The address of the passport's login page."},
    {"GENERATE_URL", "str", "The address that makes a new QR code."},
    {"QUERY_URL", "str", "The address that reports a QR code's state."},
    {"H5_WARMUP_URL", "str", "The address of the gateway warm-up request."},
    {"HEADERS", "dict[str, str]", "The headers of every passport request."},
    {"POLL_INTERVAL", "float", "Seconds between two polls of the QR code's state."},
    {"SESSION_TTL", "int", "Life of one QR code, in seconds."},
    {"QRLoginError", "", "The QR login failed at one of its own steps."},
    {"QRLoginManager", "",
     "One QR-code login at a time. The worker thread calls on_success(cookie_text, user_id) when the login "
     "completes. Thread-safe."},
    {"QRLoginManager.__init__", "(self, on_success: app._host.QRLoginSuccess | None) -> None",
     "A manager that hands a completed login's cookie text and user id to on_success (None: to nobody). "
     "Anything else that cannot be called raises TypeError."},
    {"QRLoginManager.on_success", "app._host.QRLoginSuccess | None",
     "The host's callback for a completed login (assignable; None detaches; anything else that cannot be called "
     "raises TypeError)."},
    {"QRLoginManager.start", "(self) -> dict[str, bool]",
     "Starts a new login (ending any running one) and returns {\"ok\": True} at once."},
    {"QRLoginManager.cancel", "(self) -> None", "Ends the running login; status becomes \"idle\" / \"已取消\"."},
    {"QRLoginManager.status", "(self) -> app._records.QRLoginStatus",
     "{\"status\", \"message\", \"qr_image\" (a PNG data URL while a code is to be scanned), \"user_id\"}."},
    {"QRLoginManager.__repr__", "(self) -> str", "Names the login's status and user id; never a cookie."},
};

}  // namespace

void describe_module(pybind11::module_& m) {
    // Defined before the table is applied, because the table has a row for
    // QRLoginManager.__repr__.
    define_repr<scan::QRLoginManager>(m, "QRLoginManager", [](const scan::QRLoginManager& q) {
        // One call supplies both fields, so the status and the user id shown belong to the same
        // reading. The message and the QR image in that record are left out, and a missing field
        // shows as empty text.
        const Json s = q.status();
        return "status=" + repr_text(s.value("status", "")) + " user_id=" + repr_text(s.value("user_id", ""));
    });
    apply_api_table(m, kApi);
}

}  // namespace sh::py
