#pragma once
// One QR-code login, from the gateway warm-up to the host's callback: the
// worker body of QRLoginManager.
//
// Steps: warm the gateway cookies up (a plain GET, then a signed POST), read
// the login form out of the passport's login page, have the passport generate
// a QR code, show it through the record, poll until the phone confirms or the
// code dies, then hand the cookie text and user id to `on_success`.
//
// Threads: runs on the worker thread "qr-login"; blocks on the network and in
// pauses without holding any lock. Never throws: every failure ends in a
// record write (dropped once the session is stopped) and a log line without
// cookies, headers or answer bodies.
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/json.h"

namespace sh::scan {

struct LoginRun {
    const Event& stop;                     // this session's own stop token
    std::function<void(Json fields)> set;  // merges fields into the record, dropped once stopped
    // The host's callback (cookie text, user id); may throw (logged, ignored).
    std::function<void(const std::string&, const std::string&)> on_success;
};

void run_qr_login(const LoginRun& run);

}  // namespace sh::scan
